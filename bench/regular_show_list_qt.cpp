// The regular list view rebuilt in the real Qt window (offscreen) from a full table of 101
// rows, as the end of every regular cycle does it: the model rebuild, the widgets following
// it, and (second benchmark) the list painted as well. The budget is 5 ms a rebuild.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <memory>
#include <string>

#include "bus/MinMod.h"
#include "lists/ListWork.h"
#include "network/StartUp.h"
#include "ui/FMain.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtWindowHost.h"

namespace {

using namespace kelvix;

QApplication& App() {
  static int argc = 1;
  static char name[] = "regular_show_list_qt";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

void FillTable() {
  auto& t = MinMod.RegularTable;
  for (int r = 0; r < kListRows; ++r) {
    const auto row = static_cast<std::size_t>(r);
    t[0][row] = "Temp " + std::to_string(r);
    t[1][row] = std::to_string(r + 2);
    t[2][row] = "28000000000000" + std::to_string(10 + r % 90);
    t[3][row] = std::to_string(r);
    t[4][row] = "ROOT\\Coup 0\\Main\\Temp " + std::to_string(r);
    t[5][row] = "21,5625";
    t[6][row] = r % 5 == 0 ? "4,98" : "";
    t[7][row] = r % 5 == 0 ? "2,3" : "";
    t[8][row] = r % 5 == 0 ? "-2,441" : "";
  }
  MinMod.RegularCount = kListRows;
}

void BM_ShowRegularList101RowsInQt(benchmark::State& state, bool paint) {
  App();
  ResetSharedState();
  auto window = std::make_unique<qt::MainWindow>();
  qt::QtWindowHost host(*window);
  InstallWindowHost(&host);
  ShowFMain();
  window->Sync();
  auto* list = window->findChild<QTableWidget*>("ListView1");
  if (list == nullptr || !list->isVisible()) state.SkipWithError("no visible ListView1 widget");
  FillTable();
  for (auto _ : state) {
    ShowRegularList();
    window->Sync();
    if (paint && list != nullptr) list->viewport()->grab();  // lays out and paints every visible cell
  }
  if (list != nullptr && list->rowCount() != kListRows) state.SkipWithError("the view does not show 101 rows");
  InstallWindowHost(nullptr);
  window.reset();
}

BENCHMARK_CAPTURE(BM_ShowRegularList101RowsInQt, rebuild, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShowRegularList101RowsInQt, rebuild_and_paint, true)->Unit(benchmark::kMillisecond);

}  // namespace
