// A special pass over a full special list (101 rows) of which none is due: what every
// 50 ms tick costs while the rows wait for their interval. Goal: at most 20 µs of CPU.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "ui/FMain.h"

namespace {

using namespace kelvix;

void FillWaitingRows(const char* family, const std::string& convert) {
  ResetSharedState();
  FMain.Text1.Text = "1000";
  FMain.Text4.Text = "60";
  MinMod.SpecialCount = kListRows;
  for (int row = 0; row < kListRows; ++row) {
    char rom[17];
    std::snprintf(rom, sizeof rom, "%s%012X%02X", family, row + 1, row);
    MinMod.SpecialTable[2][row] = rom;
    MinMod.SpecialTable[11][row] = convert;
    MinMod.SpecialTable[12][row] = "36000.25";
    MinMod.SpecialTable[13][row] = "10:00:00";
  }
}

void BM_SpecialPassNoneDue(benchmark::State& state, const char* family, const char* convert) {
  VirtualClock clock{LocalTime{46000, 10 * 3600.0 + 30.0}};
  InstallClock(&clock);
  FillWaitingRows(family, convert);
  for (auto _ : state) {
    PollSpecialSensors();
    benchmark::ClobberMemory();
  }
  InstallClock(nullptr);
}

BENCHMARK_CAPTURE(BM_SpecialPassNoneDue, ds18b20_converting, "28", "1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SpecialPassNoneDue, ds18b20_idle, "28", "0")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SpecialPassNoneDue, ds2438, "26", "")->Unit(benchmark::kMicrosecond);

}  // namespace
