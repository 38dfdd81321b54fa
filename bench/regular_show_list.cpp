// Rebuilding the regular list view's model from a full table of 101 rows, as every
// regular cycle does at its end.
#include <benchmark/benchmark.h>

#include <string>

#include "bus/MinMod.h"
#include "lists/ListWork.h"
#include "network/StartUp.h"
#include "ui/FMain.h"

namespace {

void BM_ShowRegularList101Rows(benchmark::State& state) {
  kelvix::ResetSharedState();
  auto& t = kelvix::MinMod.RegularTable;
  for (int r = 0; r < kelvix::kListRows; ++r) {
    t[0][r] = "Temp " + std::to_string(r);
    t[1][r] = std::to_string(r + 2);
    t[2][r] = "28000000000000" + std::to_string(10 + r % 90);
    t[3][r] = std::to_string(r);
    t[4][r] = "ROOT\\Coup 0\\Main\\Temp " + std::to_string(r);
    t[5][r] = "21,5625";
  }
  kelvix::MinMod.RegularCount = kelvix::kListRows;
  for (auto _ : state) {
    kelvix::ShowRegularList();
    benchmark::DoNotOptimize(kelvix::FMain.ListView1.Items.data());
  }
}
BENCHMARK(BM_ShowRegularList101Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
