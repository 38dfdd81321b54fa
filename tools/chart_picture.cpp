// kelvix-chart-picture OUTPUT.png: docs/history-and-charts.md's chart, made the way an operator would see
// it. The real window polls the built-in demo network for one day in virtual time (single
// method, a cycle a minute) with the history recording; the outdoor thermometer is
// unplugged for half an hour in the afternoon, and the polling is stopped for two hours in
// the night (03:00 to 05:00), which leaves a hole without readings. Then the lists' "График…" opens the chart
// of the outdoor row, the room and the cellar are added, and the window is saved.
#include <QApplication>
#include <QMenu>
#include <QTableWidget>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "history/History.h"
#include "history/qt/ChartMenu.h"
#include "history/qt/ChartWindow.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "ui/FMain.h"
#include "ui/qt/MainWindow.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvix-chart-picture OUTPUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setStyle("Fusion");
  using namespace kelvix;

  const auto folder = std::filesystem::temp_directory_path() / ("kelvix-chart-picture-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ResetSharedState();
  SetDataFolder(folder.string());
  SetDecimalSeparator('.');
  // 12 December 2026, midnight: a day later the chart's "Сутки" shows exactly that day.
  VirtualClock clock(LocalTime{46368, 0.0});
  InstallClock(&clock);
  auto network = sim::MakeDemoNetwork(clock);
  sim::SimAdapter adapter(*network);
  InstallAdapter(&adapter);
  const std::string outdoor = "28032E1C0A00005D";
  for (int d = 0; d < network->DeviceCount(); ++d)
    if (sim::RomText(network->RomOf(d)) == outdoor) network->ScheduleUnplug(d, 15 * 3600.0, 1800.0);
  std::ofstream(folder / "set1.txt") << "0,1000,60,20,1,0,5\r\n";

  qt::MainWindow window;
  history::StartHistory(90);
  history::qt::AddChartMenu(window);
  StartUp();
  while (clock.Now().day == 46368) {
    const double hour = clock.Now().seconds / 3600.0;
    if (hour < 3.0 || hour >= 5.0) Timer1_Timer();
    clock.Advance(1.0);
  }
  window.Sync();

  auto* list = window.findChild<QTableWidget*>("ListView1");
  int row = -1;
  for (int r = 0; list && r < list->rowCount(); ++r)
    for (int c = 0; c < list->columnCount(); ++c)
      if (list->item(r, c) && list->item(r, c)->text().toStdString() == outdoor) row = r;
  if (row < 0) {
    std::fprintf(stderr, "kelvix-chart-picture: the outdoor thermometer is not listed\n");
    return 1;
  }
  std::unique_ptr<QMenu> menu(history::qt::ChartMenuFor(*list, list->visualItemRect(list->item(row, 0)).center()));
  menu->actions().at(0)->trigger();
  history::qt::ChartWindow* chart = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<history::qt::ChartWindow*>(w)) chart = c;
  if (!chart) return 1;
  for (int r = 0; r < MinMod.RegularCount; ++r) {
    const std::string rom = MinMod.RegularTable[2][r];
    if (rom == "28012E1C0A000033" || rom == "28042E1C0A0000D8") chart->AddDevice(rom, MinMod.RegularTable[0][r]);
  }
  chart->resize(1000, 560);
  QApplication::processEvents();
  const bool saved = chart->grab().save(QString::fromLocal8Bit(argv[1]));
  history::StopHistory();
  InstallAdapter(nullptr);
  InstallClock(nullptr);
  std::filesystem::remove_all(folder);
  if (!saved) {
    std::fprintf(stderr, "kelvix-chart-picture: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("chart-picture: %s\n", argv[1]);
  return 0;
}
