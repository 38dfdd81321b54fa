// Retry counting and messages of the session start, the branch search and the coupler
// switching, for the retry settings an operator uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/BusFixture.h"
#include "bus/CoupWorks.h"
#include "bus/Failure.h"
#include "network/Discovery.h"

namespace kelvix::testing {
namespace {

struct RetryCase {
  std::int16_t retryLimit;
  int attempts;             // session starts or searches made before the discovery fails
  const char* lastMessage;  // what the status line keeps
};

class SessionStartRetries : public BusFixture, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(SessionStartRetries, AdapterGoneTriesATenthOfTheRetriesPlusTwo) {
  const auto& c = GetParam();
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 1));
  network.faults().adapterAbsent = true;
  MinMod.RetryLimit = c.retryLimit;
  EXPECT_THROW(OpenSessionAndDiscover(), Failure);
  EXPECT_EQ(adapter.sessionStarts, c.attempts);
  EXPECT_EQ(MinMod.StatusText, std::string("INITERR ") + c.lastMessage);
  EXPECT_EQ(FMain.Label6.Caption, "") << "a failed discovery does not reach the status line";
}

TEST_P(SessionStartRetries, SetupFailingCountsTheSame) {
  const auto& c = GetParam();
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 1));
  network.faults().setupFails = true;
  MinMod.RetryLimit = c.retryLimit;
  EXPECT_THROW(OpenSessionAndDiscover(), Failure);
  EXPECT_EQ(adapter.sessionStarts, c.attempts);
  EXPECT_EQ(adapter.firsts, 0) << "no search once the setup failed";
  EXPECT_EQ(MinMod.StatusText, std::string("INITERR ") + c.lastMessage);
}

TEST_P(SessionStartRetries, BranchSearchThatNeverFindsAnythingFailsAfterTheSameCount) {
  const auto& c = GetParam();
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 1));
  // TMFirst call 1 belongs to the session start; every search after it finds nothing.
  for (int call = 2; call < 100; ++call) adapter.failFirsts.insert(call);
  MinMod.RetryLimit = c.retryLimit;
  EXPECT_THROW(OpenSessionAndDiscover(), Failure);
  EXPECT_EQ(adapter.firsts - 1, c.attempts);
  EXPECT_EQ(MinMod.StatusText, std::string("NSEARCHERR ") + c.lastMessage);
}

INSTANTIATE_TEST_SUITE_P(RetrySettings, SessionStartRetries,
                         ::testing::Values(RetryCase{0, 2, "0"}, RetryCase{3, 2, "0"}, RetryCase{9, 2, "0"},
                                           RetryCase{10, 3, "1"}, RetryCase{25, 4, "2"}));

// A negative count (as a hand-edited file could once bring) rounds down: one attempt.
TEST_F(BusFixture, ANegativeRetryCountAllowsOneSessionStart) {
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 1));
  network.faults().adapterAbsent = true;
  MinMod.RetryLimit = -5;
  EXPECT_THROW(OpenSessionAndDiscover(), Failure);
  EXPECT_EQ(adapter.sessionStarts, 1) << "floor(-5 / 10) + 2";
}

TEST_F(BusFixture, SessionStartThatSucceedsOnTheLastAttemptDiscovers) {
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 1));
  adapter.failSessionStarts = {1, 2};
  MinMod.RetryLimit = 10;
  OpenSessionAndDiscover();
  EXPECT_EQ(MinMod.TopologyTable[1][1], "1");
  EXPECT_EQ(MinMod.StatusText, "INITERR 1");
  EXPECT_EQ(FMain.Label6.Caption, "INITERR 1");
  EXPECT_GT(MinMod.SessionHandle, 0);
}

// Coupler switching, on a line with one coupler.
class CouplerRetries : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    coupler = Text(network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x31)));
    MinMod.SessionHandle = simAdapter.TMExtendedStartSession(0, 0, nullptr);
  }
  std::string coupler;
};

TEST_F(CouplerRetries, ConfirmedAtTheFirstAttemptLeavesTheStatusAlone) {
  MinMod.StatusText = "before";
  OpenAllLines();
  CloseMainLine(coupler);
  OpenAllLines();
  CloseAuxLine(coupler);
  EXPECT_EQ(MinMod.StatusText, "before");
  EXPECT_EQ(adapter.blocks, 4);
}

// A retry count of 0 means one attempt and no retry: a confirmed switching is a success.
TEST_F(CouplerRetries, WithNoRetriesEachSwitchingSendsOnceAndAConfirmedOneSucceeds) {
  MinMod.RetryLimit = 0;
  MinMod.StatusText = "before";
  EXPECT_NO_THROW(OpenAllLines());
  EXPECT_NO_THROW(CloseMainLine(coupler));
  EXPECT_NO_THROW(OpenAllLines());
  EXPECT_NO_THROW(CloseAuxLine(coupler));
  EXPECT_EQ(adapter.blocks, 4);
  EXPECT_EQ(MinMod.StatusText, "before");
}

TEST_F(CouplerRetries, WithNoRetriesATwoLevelDiscoveryOfAFaultFreeBusSucceeds) {
  MinMod.RetryLimit = 0;
  EXPECT_NO_THROW(OpenSessionAndDiscover());
  EXPECT_EQ(MinMod.TopologyTable[1][1], "3") << "the coupler and its two branches";
}

// The attempt that the count allows last still counts when the couplers confirm it.
TEST_F(CouplerRetries, TheLastAllowedAttemptOfAllLinesOffCountsWhenConfirmed) {
  MinMod.RetryLimit = 2;
  adapter.vanishFirstBlocks = 2;  // two unanswered attempts, then the bus answers again
  EXPECT_NO_THROW(OpenAllLines());
  EXPECT_EQ(adapter.blocks, 3);
  EXPECT_EQ(MinMod.StatusText, " OPENALL 2");
}

struct SwitchingCase {
  std::int16_t retryLimit;
  int branchBlocks;         // blocks one unanswered branch switching sends
  const char* branchCount;  // the number its last message carries; "" for no message
  int allOffBlocks;         // blocks an unconfirmed all-lines-off sends
  const char* allOffCount;
};

class UnansweredSwitching : public CouplerRetries, public ::testing::WithParamInterface<SwitchingCase> {};

TEST_P(UnansweredSwitching, CountsItsAttemptsInTheMessage) {
  const auto& c = GetParam();
  const std::string absent = Text(net::MakeRom(0x1F, 0xAA));  // no such coupler on the bus
  MinMod.RetryLimit = c.retryLimit;
  const auto message = [](const std::string& text, const char* count) {
    return *count ? text + count : std::string("before");
  };

  MinMod.StatusText = "before";
  EXPECT_THROW(CloseAuxLine(absent), Failure);
  EXPECT_EQ(MinMod.StatusText, message(absent + " AUXCLOSE ", c.branchCount));
  EXPECT_EQ(adapter.blocks, c.branchBlocks);

  MinMod.StatusText = "before";
  EXPECT_THROW(CloseMainLine(absent), Failure);
  EXPECT_EQ(MinMod.StatusText, message(absent + " MAINCLOSE ", c.branchCount));
  EXPECT_EQ(adapter.blocks, 2 * c.branchBlocks);

  // Nothing on the bus answers: every block vanishes and every read gives 0xFF.
  adapter.blocksVanish = true;
  MinMod.StatusText = "before";
  EXPECT_THROW(OpenAllLines(), Failure);
  EXPECT_EQ(MinMod.StatusText, message(" OPENALL ", c.allOffCount));
  EXPECT_EQ(adapter.blocks, 2 * c.branchBlocks + c.allOffBlocks);
}

INSTANTIATE_TEST_SUITE_P(RetrySettings, UnansweredSwitching,
                         ::testing::Values(SwitchingCase{0, 1, "1", 1, ""}, SwitchingCase{3, 3, "3", 4, "3"},
                                           SwitchingCase{10, 10, "10", 11, "10"}));

TEST_F(CouplerRetries, OpenAllLinesNeedsBothTheCountAndTheConfirmation) {
  MinMod.RetryLimit = 1;
  OpenAllLines();  // the first attempt confirmed, before the count ran out
  EXPECT_EQ(adapter.blocks, 1);
  EXPECT_EQ(MinMod.StatusText, "0");
}

TEST_F(CouplerRetries, AMalformedCouplerNameIsRefusedBeforeAnythingIsSent) {
  for (const std::string bad : {"", "1F00", "1F00000000000G00", "Main 1F"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CloseMainLine(bad), Failure);
  }
  EXPECT_EQ(adapter.blocks, 0);
}

}  // namespace
}  // namespace kelvix::testing
