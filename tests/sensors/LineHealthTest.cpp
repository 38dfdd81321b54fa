// The line's recent exchanges: a noisy line is reported once when the share of failures
// passes the threshold and once more when it is clean again, to the notices and to the
// line-state listeners (the broker); pages are read twice only after a failure.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bus/MinMod.h"
#include "feed/ReadingsFeed.h"
#include "network/StartUp.h"
#include "sensors/LineHealth.h"

namespace kelvix {
namespace {

class LineHealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    TakeNotices();
    id = AddLineStateListener([this](bool noisy, const std::string& text) { states.emplace_back(noisy, text); });
  }
  void TearDown() override { RemoveLineStateListener(id); }
  // n exchanges, every `every`-th of them failed (0: none).
  static void Exchanges(int n, int every) {
    for (int i = 1; i <= n; ++i) NoteLineExchange(every > 0 && i % every == 0);
  }
  int id = 0;
  std::vector<std::pair<bool, std::string>> states;
};

TEST_F(LineHealthTest, ACleanLineIsNeverReportedAndNeedsNoSecondRead) {
  Exchanges(5000, 0);
  EXPECT_FALSE(LineShowedErrors());
  EXPECT_FALSE(LineReportedNoisy());
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(LineHealthTest, OneFailureAsksForSecondReadsForAWhileButIsNoNoisyLine) {
  NoteLineExchange(true);
  EXPECT_TRUE(LineShowedErrors());
  Exchanges(399, 0);
  EXPECT_TRUE(LineShowedErrors());
  Exchanges(1, 0);
  EXPECT_FALSE(LineShowedErrors()) << "400 good exchanges since";
  EXPECT_TRUE(states.empty());
}

TEST_F(LineHealthTest, ANoisyLineIsReportedOnceAndItsRecoveryOnce) {
  Exchanges(1000, 10);  // 10 % failed: reported as soon as 10 of the last 200 failed
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].first);
  EXPECT_EQ(states[0].second.rfind("the 1-Wire line is noisy: 10 of the last 100 exchanges failed", 0), 0u)
      << states[0].second;
  EXPECT_TRUE(LineReportedNoisy());
  Exchanges(1000, 50);  // 2 %: neither noisy enough to report again nor clean
  EXPECT_EQ(states.size(), 1u);
  Exchanges(200, 0);  // a full window without a failure
  ASSERT_EQ(states.size(), 2u);
  EXPECT_FALSE(states[1].first);
  EXPECT_EQ(states[1].second.rfind("the 1-Wire line is clean again", 0), 0u) << states[1].second;
  EXPECT_FALSE(LineReportedNoisy());
  // Both went to the operator's notices as well (status line and standard error).
  const auto notices = TakeNotices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], states[0].second);
  EXPECT_EQ(notices[1], states[1].second);
}

}  // namespace
}  // namespace kelvix
