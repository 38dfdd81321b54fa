// Bus time of the same work through each real adapter's model, side by side: the DS2480B
// behind the serial front end at 9600 and 115200 baud, the DS2490 on its USB chip model
// (one 1 ms frame per transfer) and a kernel 1-Wire master on the model of the kernel's
// netlink side (the w1 core's bit-banged slots at standard speed, no transfer cost).
// The work: ten DS18B20 on the line, discovered, then read by the regular cycle under the
// group and the single method.
//
// Counters: bus_ms = simulated time of the work without the program's own waits (the
// conversion waits); wait_ms = those waits. Adapter rows: 0 DS2480B at 9600, 1 DS2480B at
// 115200, 2 DS2490, 3 kernel w1.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ProgramOnBench.h"
#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2490/Ds2490Adapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "adapters/w1/W1Adapter.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "sim/ds2490/Ds2490Chip.h"
#include "sim/w1/W1Kernel.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace {

using namespace kelvix;
using namespace kelvix::bench;

const char* const kNames[] = {"DS2480B 9600", "DS2480B 115200", "DS2490", "kernel w1"};

struct Bench {
  explicit Bench(int which) : network(std::make_unique<sim::Network>(clock)), program(clock) {
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    for (int i = 0; i < 10; ++i) {
      const auto d = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x200 + static_cast<std::uint64_t>(i)));
      network->SetTemperature(d, 20.0 + i * 0.0625);
    }
    if (which <= 1) {
      server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(*network));
      std::string error;
      if (!server->Open(error)) std::abort();
      server->Start();
      Ds2480bOptions options;
      options.path = server->Path();
      options.baud = which == 0 ? 9600 : 115200;
      adapter = std::make_unique<Ds2480bAdapter>(options);
    } else if (which == 2) {
      sim::AddDs9490rIdChip(*network);
      usb = std::make_unique<sim::Ds2490Chip>(sim::WireTo(*network));
      adapter = std::make_unique<Ds2490Adapter>(Ds2490Options{}, usb->Opener());
    } else {
      kernel = std::make_unique<sim::W1Kernel>(sim::WireTo(*network));
      adapter = std::make_unique<W1Adapter>(W1Options{}, kernel->Opener());
    }
    InstallClock(&program);
    InstallAdapter(adapter.get());
    UseBenchDataFolder("kelvix-bench-adapters");
  }
  ~Bench() {
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    adapter.reset();
    server.reset();
  }
  void Discover() { DiscoverAfresh(); }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  std::unique_ptr<sim::Network> network;
  ProgramClock program;
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<sim::Ds2490Chip> usb;
  std::unique_ptr<sim::W1Kernel> kernel;
  std::unique_ptr<Adapter> adapter;
};

template <typename Work, typename Check>
void Measure(benchmark::State& state, Bench& bench, Work work, Check check) {
  double simulated = 0, waited = 0;
  for (auto _ : state) {
    const double simBefore = bench.clock.slept(), waitBefore = bench.program.slept();
    work();
    simulated += bench.clock.slept() - simBefore;
    waited += bench.program.slept() - waitBefore;
    if (!check()) state.SkipWithError("the work did not reach every device");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bus_ms"] = benchmark::Counter((simulated - waited) * 1000.0 / n);
  state.counters["wait_ms"] = benchmark::Counter(waited * 1000.0 / n);
  state.SetLabel(kNames[state.range(0)]);
}

void BM_Discovery10(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  Measure(state, bench, [&] { bench.Discover(); }, [] { return MinMod.AllCount == 10; });
}
BENCHMARK(BM_Discovery10)->DenseRange(0, 3)->ArgName("adapter")->Unit(benchmark::kMillisecond);

// Regular cycle of the ten; group (1) or single (0) method.
void BM_RegularCycle10(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  FillRegularList(static_cast<int>(state.range(1)));
  Measure(state, bench, [] { PollRegularSensors(); }, [] { return EveryRowRead(10); });
}
BENCHMARK(BM_RegularCycle10)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->ArgNames({"adapter", "group"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
