// The simulated bus under the two loads every cycle puts on it.
// - A full search (TMFirst, then TMNext until "no more") of 100 devices on the adapter's
//   line. Goal: at most 20 ms of CPU.
// - One DS18B20 read exchange: one TMBlockIO with reset, Match ROM, Read Scratchpad and
//   nine read bytes. Goal: at most 50 µs of CPU. Measured on a line of 3 devices (the demo
//   network's line) and of 100, since every slot visits each selected device.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "adapters/Adapter.h"
#include "bus/Clock.h"
#include "sim/Network.h"

namespace {

// The line with `count` DS18B20s (serials spread as real ones are), every one at 21 C.
std::vector<sim::Rom> FillLine(sim::Network& net, int count) {
  std::vector<sim::Rom> roms;
  std::uint64_t serial = 0x5EED;
  for (int i = 0; i < count; ++i) {
    serial = serial * 6364136223846793005ull + 1442695040888963407ull;
    roms.push_back(sim::MakeRom(0x28, serial >> 16));
    net.SetTemperature(net.AddDS18B20(net.Line(), roms.back()), 21.0);
  }
  return roms;
}

void BM_FullSearch(benchmark::State& state) {
  kelvix::VirtualClock clock;
  sim::Network net(clock);
  FillLine(net, static_cast<int>(state.range(0)));
  sim::SimAdapter adapter(net);
  const auto session = adapter.TMExtendedStartSession(1, 5, nullptr);
  std::vector<std::uint8_t> buffer(kelvix::kStateBufferSize, 0);
  std::int64_t found = 0;
  for (auto _ : state) {
    for (auto r = adapter.TMFirst(session, buffer.data()); r == 1; r = adapter.TMNext(session, buffer.data())) ++found;
    benchmark::DoNotOptimize(buffer.data());
  }
  if (found != state.range(0) * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("wrong device count");
  state.counters["devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FullSearch)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Ds18b20ReadExchange(benchmark::State& state) {
  kelvix::VirtualClock clock;
  sim::Network net(clock);
  const auto roms = FillLine(net, static_cast<int>(state.range(0)));
  sim::SimAdapter adapter(net);
  const auto session = adapter.TMExtendedStartSession(1, 5, nullptr);
  const sim::Rom& target = roms[roms.size() / 2];
  std::uint8_t block[19];
  for (auto _ : state) {
    block[0] = 0x55;
    for (int i = 0; i < 8; ++i) block[1 + i] = target[static_cast<std::size_t>(i)];
    block[9] = 0xBE;
    for (int i = 10; i < 19; ++i) block[i] = 0xFF;
    if (adapter.TMBlockIO(session, block, 19) != 19) state.SkipWithError("block cut short");
    benchmark::DoNotOptimize(block);
  }
  std::uint8_t crc = 0;
  for (int i = 10; i < 19; ++i) crc = kelvix::Crc8Byte(crc, block[i]);
  if (crc != 0) state.SkipWithError("scratchpad CRC");
  state.counters["line devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Ds18b20ReadExchange)->Arg(3)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
