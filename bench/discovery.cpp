// A whole discovery (session start, coupler probe, every branch search and switching)
// of the demo network and of a 100-device network with four couplers, on the simulated
// bus in virtual time. Counters per discovery: the bus time the simulator charged and the
// CPU time spent, and the CPU time as a percentage of the bus time. Goal: under 1 %.
// The CPU time includes the simulator's own bit-level work, so it overstates the program's.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "CpuTime.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sim/Network.h"

namespace {

using namespace kelvix;

// Four couplers and two thermometers on the line; 94 sensors of the three listed families
// spread over the eight branches.
std::unique_ptr<sim::Network> MakeHundredDeviceNetwork(Clock& clock) {
  auto net = std::make_unique<sim::Network>(clock);
  net->AddDS18B20(net->Line(), sim::MakeRom(0x28, 0x100001));
  net->AddDS18B20(net->Line(), sim::MakeRom(0x28, 0x100002));
  std::vector<sim::SegmentId> branches;
  for (int c = 0; c < 4; ++c) {
    const sim::DeviceId coupler = net->AddDS2409(net->Line(), sim::MakeRom(0x1F, 0x200001 + c));
    branches.push_back(net->MainOf(coupler));
    branches.push_back(net->AuxOf(coupler));
  }
  for (int i = 0; i < 94; ++i) {
    const sim::SegmentId branch = branches[static_cast<std::size_t>(i) % branches.size()];
    const std::uint64_t serial = 0x300000 + static_cast<std::uint64_t>(i) * 7919;
    switch (i % 3) {
      case 0: net->AddDS18B20(branch, sim::MakeRom(0x28, serial)); break;
      case 1: net->AddDS18S20(branch, sim::MakeRom(0x10, serial)); break;
      default: net->AddDS2438(branch, sim::MakeRom(0x26, serial)); break;
    }
  }
  return net;
}

void BM_Discovery(benchmark::State& state, bool hundred) {
  VirtualClock clock;
  InstallClock(&clock);
  const auto net = hundred ? MakeHundredDeviceNetwork(clock) : sim::MakeDemoNetwork(clock);
  sim::SimAdapter adapter(*net);
  InstallAdapter(&adapter);
  double bus = 0.0, cpu = 0.0;
  int devices = 0;
  for (auto _ : state) {
    ResetSharedState();
    SetStartUpDefaults();
    const double busBefore = net->BusTimeSeconds();
    const double cpuBefore = bench::ProcessCpuSeconds();
    OpenSessionAndDiscover();
    cpu += bench::ProcessCpuSeconds() - cpuBefore;
    bus += net->BusTimeSeconds() - busBefore;
    devices = MinMod.AllCount;
    benchmark::ClobberMemory();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["devices"] = devices;
  state.counters["BusTimeSeconds"] = bus / n;
  state.counters["CpuSeconds"] = cpu / n;
  state.counters["CpuPercentOfBus"] = 100.0 * cpu / bus;
  InstallAdapter(nullptr);
  InstallClock(nullptr);
}

BENCHMARK_CAPTURE(BM_Discovery, demo_network, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Discovery, hundred_devices_four_couplers, true)->Unit(benchmark::kMillisecond);

}  // namespace
