// One regular cycle over 20 DS18B20 and 5 DS2438 behind two couplers, under both reading
// methods, on the simulated network in virtual time. The waits and transfers of the cycle
// pass on the virtual clock; the host CPU the cycle spends on top should stay under 1% of
// the simulated bus time.
// Counters: bus_ms = simulated bus time of one cycle (transfers only); cycle_ms = virtual
// time of one cycle (transfers and conversion waits); cpu_ms = host CPU time of one cycle;
// cpu_per_bus = host CPU / bus time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "RegularCycleCost.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/ListWork.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sensors/LineHealth.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace {

using namespace kelvix;

// Two couplers; ten thermometers on each Main branch, the monitors on the Aux branches.
void BuildNetwork(sim::Network& network) {
  for (int c = 0; c < 2; ++c) {
    const auto coupler = network.AddDS2409(network.Line(), sim::MakeRom(0x1F, 0x100 + c));
    for (int i = 0; i < 10; ++i) {
      const auto d = network.AddDS18B20(network.MainOf(coupler), sim::MakeRom(0x28, 0x200 + 10 * c + i));
      network.SetTemperature(d, 20.0 + i * 0.0625);
    }
    for (int i = 0; i < (c == 0 ? 3 : 2); ++i) {
      const auto d = network.AddDS2438(network.AuxOf(coupler), sim::MakeRom(0x26, 0x300 + 10 * c + i));
      network.SetTemperature(d, 25.5);
      network.SetVoltages(d, 4.98, 2.3);
    }
  }
}

// checkReads: the line has just shown an error before every cycle, so every page is read
// a second time; the bus stays clean, so the difference to the plain case is that cost.
void BM_RegularCycle(benchmark::State& state, int method, sim::BusTiming timing, bool checkReads = false) {
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  InstallClock(&clock);
  ResetSharedState();
  sim::Network network(clock);
  network.SetBusTiming(timing);
  sim::SimAdapter adapter(network);
  InstallAdapter(&adapter);
  BuildNetwork(network);
  SetStartUpDefaults();
  OpenSessionAndDiscover();
  BuildTreeView();
  FillRegularFromTree();
  if (MinMod.RegularCount != 25) state.SkipWithError("the regular list does not hold the 25 sensors");
  FMain.Check1.Value = method;
  FMain.Text1.Text = "750";
  FMain.Timer1.Enabled = true;

  if (checkReads) {
    // The same counters as TimeRegularCycles, with a failure noted before each cycle.
    double bus = 0, cycle = 0;
    for (auto _ : state) {
      NoteLineExchange(true);
      const double busBefore = network.BusTimeSeconds(), slept = clock.slept();
      PollRegularSensors();
      bus += network.BusTimeSeconds() - busBefore;
      cycle += clock.slept() - slept;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bus_ms"] = benchmark::Counter(bus * 1000.0 / n);
    state.counters["cycle_ms"] = benchmark::Counter(cycle * 1000.0 / n);
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    return;
  }
  const bench::RegularCycleCost cost = bench::TimeRegularCycles(state, network, clock);
  for (int r = 0; r < MinMod.RegularCount; ++r)
    if (MinMod.RegularTable[5][static_cast<std::size_t>(r)] == "Err") state.SkipWithError("a sensor was not read");
  state.counters["cpu_per_bus"] = benchmark::Counter(cost.busSeconds > 0 ? cost.cpuSeconds / cost.busSeconds : 0.0);
  InstallAdapter(nullptr);
  InstallClock(nullptr);
}

BENCHMARK_CAPTURE(BM_RegularCycle, single_ds2480b_9600, 0, sim::BusTiming::Ds2480b9600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegularCycle, group_ds2480b_9600, 1, sim::BusTiming::Ds2480b9600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegularCycle, single_standard_speed, 0, sim::BusTiming::StandardSpeed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegularCycle, group_standard_speed, 1, sim::BusTiming::StandardSpeed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegularCycle, single_ds2480b_9600_check_reads, 0, sim::BusTiming::Ds2480b9600, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegularCycle, group_ds2480b_9600_check_reads, 1, sim::BusTiming::Ds2480b9600, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
