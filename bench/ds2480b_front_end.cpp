// The program's bus work through the DS2480B adapter and the serial front end of the
// simulated network, over a real pseudo-terminal, at the chip's slowest and fastest line
// rates: a whole discovery of 20 devices behind two couplers, and one regular cycle of
// ten DS18B20 under the group method.
// Counters: sim_ms = simulated time the work took (serial bytes, 1-Wire slots, waits);
// serial_ms = the part spent moving bytes over the serial line; cpu_ms = host CPU of the
// whole process (program and front end); search_per_device = search exchanges per
// device found. Wall time per iteration is the benchmark's own Time column.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CpuTime.h"
#include "bus/Clock.h"
#include "bus/Ds2480bAdapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace {

using namespace kelvix;

// A network behind the serial front end, the adapter installed for the core.
struct Bench {
  explicit Bench(int baud) : network(clock) {
    network.SetBusTiming(sim::BusTiming::StandardSpeed);
    server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(network));
    std::string error;
    if (!server->Open(error)) std::abort();
    server->Start();
    Ds2480bOptions options;
    options.path = server->Path();
    options.baud = baud;
    adapter = std::make_unique<Ds2480bAdapter>(options);
    InstallClock(&clock);
    InstallAdapter(adapter.get());
    SetDataFolder(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kelvix-bench-ds2480b");
    EnsureDataFolder();
  }
  ~Bench() {
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    adapter.reset();
    server.reset();
  }
  void Discover() {
    ResetSharedState();
    SetStartUpDefaults();
    OpenSessionAndDiscover();
  }
  double SerialSeconds() {
    auto lock = server->Lock();
    return server->chip().SerialSeconds();
  }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  sim::Network network;
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<Ds2480bAdapter> adapter;
};

void Report(benchmark::State& state, double sim, double serial, double cpu) {
  const double n = static_cast<double>(state.iterations());
  state.counters["sim_ms"] = benchmark::Counter(sim * 1000.0 / n);
  state.counters["serial_ms"] = benchmark::Counter(serial * 1000.0 / n);
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / n);
}

void BM_Ds2480bDiscovery20BehindTwoCouplers(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  auto& net = bench.network;
  std::uint64_t serial = 0x100;
  for (int c = 0; c < 2; ++c) {
    const auto coupler = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x10 + c));
    for (int i = 0; i < 5; ++i) net.AddDS18B20(net.MainOf(coupler), sim::MakeRom(0x28, ++serial));
    for (int i = 0; i < 5; ++i) net.AddDS18B20(net.AuxOf(coupler), sim::MakeRom(0x28, ++serial));
  }
  double sim = 0, serialTime = 0, cpu = 0;
  long exchanges = 0, devices = 0;
  for (auto _ : state) {
    const double simBefore = bench.clock.slept(), serialBefore = bench.SerialSeconds(), cpuBefore = bench::ProcessCpuSeconds();
    const long exchangesBefore = bench.adapter->SearchExchanges();
    bench.Discover();
    cpu += bench::ProcessCpuSeconds() - cpuBefore;
    sim += bench.clock.slept() - simBefore;
    serialTime += bench.SerialSeconds() - serialBefore;
    exchanges += bench.adapter->SearchExchanges() - exchangesBefore;
    if (MinMod.AllCount != 22) state.SkipWithError("discovery did not find every device");
  }
  Report(state, sim, serialTime, cpu);
  // Every search of a discovery reports its devices one pass each; the discovery's
  // searches together report this many.
  bench.Discover();
  const long before = bench.adapter->SearchExchanges();
  for (auto r = TMFirst(MinMod.SessionHandle, MinMod.StateBuffer.data()); r == 1;
       r = TMNext(MinMod.SessionHandle, MinMod.StateBuffer.data()))
    ++devices;
  state.counters["search_per_device"] =
      benchmark::Counter(devices ? static_cast<double>(bench.adapter->SearchExchanges() - before) / devices : 0.0);
  state.counters["search_per_discovery"] = benchmark::Counter(static_cast<double>(exchanges) / state.iterations());
}
BENCHMARK(BM_Ds2480bDiscovery20BehindTwoCouplers)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond);

void BM_Ds2480bGroupCycle10(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  auto& net = bench.network;
  for (int i = 0; i < 10; ++i) {
    const auto d = net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x200 + i));
    net.SetTemperature(d, 20.0 + i * 0.0625);
  }
  bench.Discover();
  BuildTreeView();
  FillRegularFromTree();
  FMain.Check1.Value = 1;  // group method
  FMain.Text1.Text = "750";
  FMain.Timer1.Enabled = true;
  double sim = 0, serialTime = 0, cpu = 0;
  for (auto _ : state) {
    const double simBefore = bench.clock.slept(), serialBefore = bench.SerialSeconds(), cpuBefore = bench::ProcessCpuSeconds();
    PollRegularSensors();
    cpu += bench::ProcessCpuSeconds() - cpuBefore;
    sim += bench.clock.slept() - simBefore;
    serialTime += bench.SerialSeconds() - serialBefore;
    for (int r = 0; r < 10; ++r) {
      const std::string& value = MinMod.RegularTable[5][static_cast<std::size_t>(r)];
      if (value.empty() || value == "Err" || MinMod.RegularCount != 10) state.SkipWithError("a row was not read");
    }
  }
  Report(state, sim, serialTime, cpu);
}
BENCHMARK(BM_Ds2480bGroupCycle10)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond);

}  // namespace
