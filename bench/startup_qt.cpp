// The program's start on the demo network, as an operator starts it: command line, shared
// state and adapter, the real Qt window (offscreen), then StartUp with its discovery, tree,
// settings and the regular list filled from the tree. The clock is the real one, so the
// simulated bus takes its real time, as an adapter at 9600 baud would.
// Counters: wall and CPU seconds of one start, and the peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "CpuTime.h"
#include "app/Options.h"
#include "app/Run.h"
#include "bus/MinMod.h"
#include "network/StartUp.h"
#include "ui/FMain.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtWindowHost.h"

namespace {

using namespace kelvix;

QApplication& App() {
  static int argc = 1;
  static char name[] = "startup_qt";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

void BM_StartOnTheDemoNetwork(benchmark::State& state) {
  App();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvix-startup-bench-" + std::to_string(::getpid()));
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = bench::ProcessCpuSeconds();
    Options options;
    options.dataDir = folder.string();
    options.adapter = "sim";
    std::string error;
    if (!PrepareRun(options, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    auto window = std::make_unique<qt::MainWindow>();
    qt::QtWindowHost host(*window);
    InstallWindowHost(&host);
    StartUp();
    QCoreApplication::processEvents();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    cpu += bench::ProcessCpuSeconds() - cpuStart;
    if (FMain.TreeView1.Count() < 2) state.SkipWithError("the demo network was not discovered");
    InstallWindowHost(nullptr);
    window.reset();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double runs = static_cast<double>(state.iterations());
  state.counters["WallSeconds"] = wall / runs;
  state.counters["CpuSeconds"] = cpu / runs;
  state.counters["PeakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StartOnTheDemoNetwork)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
