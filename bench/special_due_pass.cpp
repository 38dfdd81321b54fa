// A special pass in which every row is due, over the simulated network: the rows' bus
// exchanges (probe, read, next conversion start; a DS2438 read whole) take simulated bus
// time, and the host CPU the pass spends on top should stay within 1% of it.
// Counters: bus_ms = simulated bus time of one pass; cpu_per_bus = host CPU / bus time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "CpuTime.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "ui/FMain.h"

namespace {

using namespace kelvix;

void BM_SpecialPassAllDue(benchmark::State& state, sim::BusTiming timing) {
  const int thermometers = static_cast<int>(state.range(0));
  const int monitors = static_cast<int>(state.range(1));
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  InstallClock(&clock);
  ResetSharedState();
  SetDataFolder(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kelvix-bench-special");
  EnsureDataFolder();
  sim::Network network(clock);
  network.SetBusTiming(timing);
  sim::SimAdapter adapter(network);
  InstallAdapter(&adapter);
  std::int16_t port = 0, type = 0;
  TMReadDefaultPort(port, type);
  MinMod.SessionHandle = TMExtendedStartSession(port, type, nullptr);
  TMSetup(MinMod.SessionHandle);
  MinMod.RetryLimit = 10;
  FMain.Text1.Text = "1000";
  FMain.Text4.Text = "0";
  auto addRow = [&](sim::DeviceId device) {
    const std::string rom = sim::RomText(network.RomOf(device));
    FMain.TreeView1.Add("", rom, rom);
    MinMod.SpecialTable[2][MinMod.SpecialCount++] = rom;
  };
  for (int i = 0; i < thermometers; ++i) {
    const auto d = network.AddDS18B20(network.Line(), sim::MakeRom(0x28, 100 + i));
    network.SetTemperature(d, 20.0 + i * 0.0625);
    addRow(d);
  }
  for (int i = 0; i < monitors; ++i) {
    const auto d = network.AddDS2438(network.Line(), sim::MakeRom(0x26, 200 + i));
    network.SetTemperature(d, 25.5);
    network.SetVoltages(d, 4.98, 2.3);
    addRow(d);
  }
  // One pass starts every conversion; from then on each pass reads and restarts them.
  PollSpecialSensors();
  double bus = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clock.Advance(1.1);  // past the conversion time and into a new second: every row due
    const double busBefore = network.BusTimeSeconds();
    state.ResumeTiming();
    const double cpuBefore = bench::ThreadCpuSeconds();
    PollSpecialSensors();
    cpu += bench::ThreadCpuSeconds() - cpuBefore;
    bus += network.BusTimeSeconds() - busBefore;
  }
  state.counters["bus_ms"] = benchmark::Counter(bus * 1000.0 / static_cast<double>(state.iterations()));
  state.counters["cpu_per_bus"] = benchmark::Counter(bus > 0 ? cpu / bus : 0.0);
  InstallAdapter(nullptr);
  InstallClock(nullptr);
}

BENCHMARK_CAPTURE(BM_SpecialPassAllDue, ds2480b_9600, sim::BusTiming::Ds2480b9600)
    ->Args({1, 0})->Args({10, 1})->Args({100, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpecialPassAllDue, standard_speed, sim::BusTiming::StandardSpeed)
    ->Args({1, 0})->Args({10, 1})->Args({100, 1})->Unit(benchmark::kMillisecond);

}  // namespace
