// A regular cycle of ten DS18B20 on the line under the single method, with every sensor
// there and with one of them unplugged since the last scan. The unplugged sensor must cost
// its row one failed pass (its conversion wait and a few exchanges, as a present sensor's
// row costs), not a conversion wait for every retry up to the retry count (100).
// Counters: bus_ms = simulated bus time of one cycle (transfers only); cycle_ms = virtual
// time of one cycle (transfers and conversion waits); cpu_ms = host CPU time of one cycle.
#include <benchmark/benchmark.h>

#include <string>

#include "RegularCycleCost.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/ListWork.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace {

using namespace kelvix;

void BM_TenThermometers(benchmark::State& state, bool oneUnplugged) {
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  InstallClock(&clock);
  ResetSharedState();
  sim::Network network(clock);
  sim::SimAdapter adapter(network);
  InstallAdapter(&adapter);
  sim::DeviceId last = -1;
  for (int i = 0; i < 10; ++i) {
    last = network.AddDS18B20(network.Line(), sim::MakeRom(0x28, 0x200 + i));
    network.SetTemperature(last, 20.0 + i * 0.0625);
  }
  SetStartUpDefaults();
  OpenSessionAndDiscover();
  BuildTreeView();
  FillRegularFromTree();
  if (MinMod.RegularCount != 10) state.SkipWithError("the regular list does not hold the 10 sensors");
  if (oneUnplugged) network.Unplug(last);
  FMain.Check1.Value = 0;
  FMain.Text1.Text = "750";
  MinMod.RetryLimit = 100;  // the retry count most settings files hold
  FMain.Timer1.Enabled = true;

  bench::TimeRegularCycles(state, network, clock);
  int failed = 0;
  for (int r = 0; r < MinMod.RegularCount; ++r) failed += MinMod.RegularTable[5][static_cast<std::size_t>(r)] == "Err";
  if (failed != (oneUnplugged ? 1 : 0)) state.SkipWithError("not every present sensor was read, or the absent one was");
  InstallAdapter(nullptr);
  InstallClock(nullptr);
}

}  // namespace

BENCHMARK_CAPTURE(BM_TenThermometers, all_present, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TenThermometers, one_unplugged, true)->Unit(benchmark::kMillisecond);
