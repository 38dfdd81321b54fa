// Which stage procedure a (stage, family) pair reaches, seen from the bus: a pair that no
// procedure serves must neither touch the adapter nor change the caller's result.
#include <gtest/gtest.h>

#include <string>

#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "network/StartUp.h"
#include "special/SpecDsWorks.h"

using namespace kelvix;

namespace {

// Counts every bus call; answers as an empty bus would.
class CountingAdapter : public NullAdapter {
 public:
  int calls = 0;
  std::int16_t TMTouchByte(std::int32_t, std::int16_t) override {
    ++calls;
    return 0xFF;
  }
  std::int16_t TMBlockIO(std::int32_t, std::uint8_t*, std::int16_t count) override {
    ++calls;
    return count;
  }
};

class StageDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    InstallAdapter(&adapter_);
  }
  void TearDown() override { InstallAdapter(nullptr); }
  CountingAdapter adapter_;
};

TEST_F(StageDispatch, PairsThatNoProcedureServesDoNothing) {
  struct Case {
    const char* rom;
    int stage;
  };
  const Case cases[] = {
      {"2600000001020304", 2},  // no conversion stage for a DS2438
      {"1F00000001020304", 1},  {"1F00000001020304", 2}, {"1F00000001020304", 3},  // a coupler
      {"2200000001020304", 1},  {"", 1},               {"2", 3},                   // short texts
      {"2800000001020304", 0},  {"2800000001020304", 4}, {"2600000001020304", -1},  // no such stage
      {"2a00000001020304", 1},  // families compare as uppercase text
  };
  for (const Case& c : cases) {
    for (int before : {0, 1, 7}) {
      SCOPED_TRACE(std::string(c.rom) + " stage " + std::to_string(c.stage));
      int result = before;
      RunSpecialStage(c.rom, c.stage, result);
      EXPECT_EQ(result, before);
    }
  }
  EXPECT_EQ(adapter_.calls, 0);
}

TEST_F(StageDispatch, ServedPairWithoutATreeNodeFailsWithoutTouchingTheBus) {
  MinMod.RetryLimit = 5;
  MinMod.StatusText = "earlier";
  for (const char* rom : {"2800000001020304", "1000000001020304", "2600000001020304"}) {
    for (int stage : {1, 2, 3}) {
      if (stage == 2 && std::string(rom).starts_with("26")) continue;
      SCOPED_TRACE(std::string(rom) + " stage " + std::to_string(stage));
      int result = 1;
      RunSpecialStage(rom, stage, result);
      EXPECT_EQ(result, 0);
    }
  }
  EXPECT_EQ(adapter_.calls, 0);
  EXPECT_EQ(MinMod.StatusText, "earlier");
}

}  // namespace
