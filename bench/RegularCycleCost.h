#pragma once
// Runs the regular cycle once per benchmark iteration on a simulated network and reports
// what it cost: bus time, the cycle's whole virtual time (conversion waits included) and
// the host's CPU, each per cycle.
#include <benchmark/benchmark.h>

#include "CpuTime.h"
#include "bus/Clock.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"

namespace kelvix::bench {

struct RegularCycleCost {
  double busSeconds = 0, cycleSeconds = 0, cpuSeconds = 0;  // per cycle
};

inline RegularCycleCost TimeRegularCycles(benchmark::State& state, sim::Network& network, VirtualClock& clock) {
  RegularCycleCost total;
  for (auto _ : state) {
    const double busBefore = network.BusTimeSeconds();
    const double slept = clock.slept();
    const double cpuBefore = ThreadCpuSeconds();
    PollRegularSensors();
    total.cpuSeconds += ThreadCpuSeconds() - cpuBefore;
    total.busSeconds += network.BusTimeSeconds() - busBefore;
    total.cycleSeconds += clock.slept() - slept;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bus_ms"] = benchmark::Counter(total.busSeconds * 1000.0 / n);
  state.counters["cycle_ms"] = benchmark::Counter(total.cycleSeconds * 1000.0 / n);
  state.counters["cpu_ms"] = benchmark::Counter(total.cpuSeconds * 1000.0 / n);
  return total;
}

}  // namespace kelvix::bench
