// The midnight re-stamp: every special row's "Timer" and "Time" become now, in forms
// that the special pass reads back to the same second.
#include <gtest/gtest.h>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "form/convert.h"
#include "network/StartUp.h"

using namespace kelvix;

namespace {

class StampRows : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    InstallClock(&clock_);
  }
  void TearDown() override {
    InstallClock(nullptr);
    // The second test switches to a comma separator, and this setting would otherwise carry into
    // the tests that run after it.
    SetDecimalSeparator('.');
  }
  // The clock starts 3.25 seconds into day 46001, so a stamp reads "3.25" in Timer and "00:00:03"
  // in Time: the second is truncated, not rounded.
  VirtualClock clock_{LocalTime{46001, 3.25}};
};

TEST_F(StampRows, StampsEveryListedRowAndNothingBeyond) {
  MinMod.SpecialCount = 2;
  // Row 2 lies past SpecialCount 2, so it shows that stamping stops at the count; columns 5 and 11
  // are filled to show that only columns 12 and 13 change.
  for (int row = 0; row < 3; ++row) {
    MinMod.SpecialTable[5][row] = "21.5";
    MinMod.SpecialTable[11][row] = "1";
    MinMod.SpecialTable[12][row] = "86390.5";
    MinMod.SpecialTable[13][row] = "23:59:50";
  }
  StampSpecialRows();
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(MinMod.SpecialTable[12][row], "3.25");
    EXPECT_EQ(MinMod.SpecialTable[13][row], "00:00:03");
    EXPECT_EQ(MinMod.SpecialTable[11][row], "1");
    EXPECT_EQ(MinMod.SpecialTable[5][row], "21.5");
  }
  EXPECT_EQ(MinMod.SpecialTable[12][2], "86390.5");
  EXPECT_EQ(MinMod.SpecialTable[13][2], "23:59:50");
}

TEST_F(StampRows, StampsReadBackToTheSameSecondUnderBothSeparators) {
  MinMod.SpecialCount = 1;
  for (char separator : {'.', ','}) {
    SetDecimalSeparator(separator);
    for (double seconds : {0.0, 0.04, 59.999, 3600.5, 52215.75, 86399.99}) {
      SCOPED_TRACE(std::string(1, separator) + " " + std::to_string(seconds));
      clock_.Set(LocalTime{46001, seconds});
      StampSpecialRows();
      const auto timer = ParseDecimal(MinMod.SpecialTable[12][0]);
      const auto time = ParseTimeOfDay(MinMod.SpecialTable[13][0]);
      ASSERT_TRUE(timer && time);
      // Timer may round within 0.01, but Time must equal the truncated second: 59.999 must give
      // 59, not 60.
      EXPECT_NEAR(*timer, seconds, 0.01);
      EXPECT_EQ(*time, static_cast<int>(seconds));
      // The Timer text may hold only the active separator, so under ',' 3600.5 must never appear
      // with a point.
      EXPECT_EQ(MinMod.SpecialTable[12][0].find(separator == '.' ? ',' : '.'), std::string::npos);
    }
  }
}

}  // namespace
