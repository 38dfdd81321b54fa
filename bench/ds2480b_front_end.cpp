// The program's bus work through the DS2480B adapter and the serial front end of the
// simulated network, over a real pseudo-terminal, at the chip's slowest and fastest line
// rates, and the same work on the built-in simulated adapter (rate 0 below), whose bus
// time comes from a simpler per-byte model of a DS2480B at 9600 baud.
//
// The front end runs the chip model in virtual time: every serial byte and 1-Wire slot
// takes its time as on the real chip (answers overlapping the next commands), and that
// time passes on the simulation's clock, so a cycle of seconds runs in milliseconds.
//
// Counters: bus_ms = simulated time of the work without the program's own waits;
// wait_ms = the program's own waits (the conversion wait of a regular cycle);
// cpu_ms = host CPU of the whole process (program, pseudo-terminal, front end);
// program_cpu_ms = host CPU of the program's thread alone (core, adapter, its system
// calls); search_per_device = search exchanges per device found. Wall time per iteration
// is the benchmark's own Time column.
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

// The program's clock: the simulation's, with the program's own sleeps counted apart.
class ProgramClock : public Clock {
 public:
  explicit ProgramClock(VirtualClock& shared) : shared_(shared) {}
  LocalTime Now() override { return shared_.Now(); }
  void Sleep(double seconds) override {
    slept_ += seconds;
    shared_.Sleep(seconds);
  }
  double slept() const { return slept_; }

 private:
  VirtualClock& shared_;
  double slept_ = 0.0;
};

// A network behind the serial front end at this rate (0: the built-in adapter), the
// adapter installed for the core.
struct Bench {
  using MakeNetwork = std::unique_ptr<sim::Network> (*)(Clock&);
  explicit Bench(int baud, MakeNetwork make = nullptr)
      : network(make ? make(clock) : std::make_unique<sim::Network>(clock)), program(clock) {
    if (baud == 0) {
      network->SetBusTiming(sim::BusTiming::Ds2480b9600);
      adapter = std::make_unique<sim::SimAdapter>(*network);
    } else {
      network->SetBusTiming(sim::BusTiming::StandardSpeed);
      server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(*network));
      std::string error;
      if (!server->Open(error)) std::abort();
      server->Start();
      Ds2480bOptions options;
      options.path = server->Path();
      options.baud = baud;
      adapter = std::make_unique<Ds2480bAdapter>(options);
    }
    InstallClock(&program);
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
  void FillRegularList(int method) {
    Discover();
    BuildTreeView();
    FillRegularFromTree();
    FMain.Check1.Value = method;
    FMain.Text1.Text = "750";
    FMain.Timer1.Enabled = true;
  }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  std::unique_ptr<sim::Network> network;
  ProgramClock program;
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<Adapter> adapter;
};

// Runs the work once per iteration and reports its times.
template <typename Work, typename Check>
void Measure(benchmark::State& state, Bench& bench, Work work, Check check) {
  double simulated = 0, waited = 0, cpu = 0, programCpu = 0;
  for (auto _ : state) {
    const double simBefore = bench.clock.slept(), waitBefore = bench.program.slept();
    const double cpuBefore = bench::ProcessCpuSeconds(), threadBefore = bench::ThreadCpuSeconds();
    work();
    programCpu += bench::ThreadCpuSeconds() - threadBefore;
    cpu += bench::ProcessCpuSeconds() - cpuBefore;
    simulated += bench.clock.slept() - simBefore;
    waited += bench.program.slept() - waitBefore;
    if (!check()) state.SkipWithError("the work did not reach every device");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bus_ms"] = benchmark::Counter((simulated - waited) * 1000.0 / n);
  state.counters["wait_ms"] = benchmark::Counter(waited * 1000.0 / n);
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / n);
  state.counters["program_cpu_ms"] = benchmark::Counter(programCpu * 1000.0 / n);
}

bool EveryRowRead(int rows) {
  if (MinMod.RegularCount != rows) return false;
  for (int r = 0; r < rows; ++r) {
    const std::string& value = MinMod.RegularTable[5][static_cast<std::size_t>(r)];
    if (value.empty() || value == "Err") return false;
  }
  return true;
}

void BM_Ds2480bDiscoveryDemoNetwork(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), sim::MakeDemoNetwork);
  const int devices = bench.network->DeviceCount();
  Measure(state, bench, [&] { bench.Discover(); }, [&] { return MinMod.AllCount == devices; });
}
BENCHMARK(BM_Ds2480bDiscoveryDemoNetwork)->Arg(0)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond);

void BM_Ds2480bDiscovery20BehindTwoCouplers(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  auto& net = *bench.network;
  std::uint64_t serial = 0x100;
  for (int c = 0; c < 2; ++c) {
    const auto coupler = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x10 + c));
    for (int i = 0; i < 5; ++i) net.AddDS18B20(net.MainOf(coupler), sim::MakeRom(0x28, ++serial));
    for (int i = 0; i < 5; ++i) net.AddDS18B20(net.AuxOf(coupler), sim::MakeRom(0x28, ++serial));
  }
  long exchanges = 0;
  auto* serialAdapter = dynamic_cast<Ds2480bAdapter*>(bench.adapter.get());
  Measure(
      state, bench,
      [&] {
        const long before = serialAdapter ? serialAdapter->SearchExchanges() : 0;
        bench.Discover();
        if (serialAdapter) exchanges += serialAdapter->SearchExchanges() - before;
      },
      [] { return MinMod.AllCount == 22; });
  if (serialAdapter)
    state.counters["search_per_discovery"] = benchmark::Counter(static_cast<double>(exchanges) / state.iterations());
}
BENCHMARK(BM_Ds2480bDiscovery20BehindTwoCouplers)->Arg(0)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond);

void BM_Ds2480bGroupCycle10(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  auto& net = *bench.network;
  for (int i = 0; i < 10; ++i) {
    const auto d = net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x200 + i));
    net.SetTemperature(d, 20.0 + i * 0.0625);
  }
  bench.FillRegularList(1);
  Measure(state, bench, [] { PollRegularSensors(); }, [] { return EveryRowRead(10); });
}
BENCHMARK(BM_Ds2480bGroupCycle10)->Arg(0)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond);

// The regular cycle of the regular_cycle benchmark: two couplers, ten thermometers on each
// Main branch, five battery monitors on the Aux branches; single (0) or group (1) method.
void BM_Ds2480bRegularCycle25(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  auto& net = *bench.network;
  for (int c = 0; c < 2; ++c) {
    const auto coupler = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x100 + c));
    for (int i = 0; i < 10; ++i) {
      const auto d = net.AddDS18B20(net.MainOf(coupler), sim::MakeRom(0x28, 0x200 + 10 * c + i));
      net.SetTemperature(d, 20.0 + i * 0.0625);
    }
    for (int i = 0; i < (c == 0 ? 3 : 2); ++i) {
      const auto d = net.AddDS2438(net.AuxOf(coupler), sim::MakeRom(0x26, 0x300 + 10 * c + i));
      net.SetTemperature(d, 25.5);
      net.SetVoltages(d, 4.98, 2.3);
    }
  }
  bench.FillRegularList(static_cast<int>(state.range(1)));
  Measure(state, bench, [] { PollRegularSensors(); }, [] { return EveryRowRead(25); });
}
BENCHMARK(BM_Ds2480bRegularCycle25)
    ->ArgNames({"baud", "group"})
    ->Args({0, 0})
    ->Args({9600, 0})
    ->Args({0, 1})
    ->Args({9600, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
