// The readers' retry bookkeeping and ReadSensor's dispatch, on a scripted bus where the
// exact answer of every touch is chosen: shared pass counts, messages, slot contents.
#include <gtest/gtest.h>

#include "ScriptedAdapter.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "network/StartUp.h"
#include "sensors/dsWorks.h"
#include "ui/FMain.h"

using namespace kelvix;
using kelvix::testing::ScriptedAdapter;

namespace {

const std::string kB20 = "28000000AABBCC01";
const std::string kS20 = "10000000AABBCC02";
// 25.0625, with the marker the conversion start writes into TH and TL.
const std::vector<std::uint8_t> kPad25 = {0x91, 0x01, 0xA5, 0x5A, 0x7F, 0xFF, 0x0F, 0x10};

class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    InstallAdapter(&bus);
    InstallWindowHost(&host);
    InstallClock(&clock);
    MinMod.SessionHandle = 1;
    MinMod.RetryLimit = 10;
    FMain.Text1.Text = "1000";
    FMain.Timer1.Enabled = true;
    FMain.TreeView1.Add("", "ROOT", "ROOT");
    FMain.TreeView1.Add("ROOT", kB20, "Temp 0");
    FMain.TreeView1.Add("ROOT", kS20, "Temp 1");
    FMain.TreeView1.Add("ROOT", "09000000AABBCC03", "Other");
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    InstallWindowHost(nullptr);
    InstallClock(nullptr);
  }
  // One pass of the single method: the marker's echoes, Convert T echo, the two
  // finished-test touches, the page (twice when the line has shown errors: the check read).
  void QueueSinglePass(bool finished, bool goodCrc = true, const std::vector<std::uint8_t>& page = kPad25,
                       bool twice = false) {
    bus.touchAnswers.insert(bus.touchAnswers.end(), {0xA5, 0x5A, 0xFF, 0x44, 0x00, finished ? 0x01 : 0x00});
    if (finished) bus.QueuePage(page, goodCrc);
    if (finished && twice) bus.QueuePage(page, goodCrc);
  }
  // One read pass of the group method: the power-supply answer, then the page (twice
  // when the line has shown errors).
  void QueueGroupRead(bool goodCrc, const std::vector<std::uint8_t>& page = kPad25, bool twice = false) {
    bus.touchAnswers.push_back(0xFF);
    bus.QueuePage(page, goodCrc);
    if (twice) bus.QueuePage(page, goodCrc);
  }
  ScriptedAdapter bus;
  ScriptedHost host;
  VirtualClock clock;
};

TEST_F(Readers, SingleMethodPassesShareOneCount) {
  // Three CRC failures, then an unfinished conversion tested with j = 4 against 30 / 10.
  MinMod.RetryLimit = 30;
  for (int i = 0; i < 3; ++i) QueueSinglePass(true, false);
  QueueSinglePass(false);
  QueueSinglePass(true);  // never reached
  ReadSensor(kB20, 0);
  EXPECT_EQ(MinMod.ReadValues[0], "Err");
  EXPECT_EQ(MinMod.StatusText, kB20 + " TEMPCONVERT FAILED 3");
  EXPECT_EQ(FMain.Label6.Caption, MinMod.StatusText);
  EXPECT_EQ(host.doEventsCalls, 4);  // once at the start of each pass
  EXPECT_DOUBLE_EQ(clock.slept(), 4.0);  // and one conversion wait in each
}

TEST_F(Readers, ACrcFailureThenAGoodPassKeepsTheMessage) {
  QueueSinglePass(true, false);
  QueueSinglePass(true, true, kPad25, true);  // read twice after a failure
  ReadSensor(kB20, 0);
  EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"25.0625", "", "", "", "", ""}));
  EXPECT_EQ(MinMod.StatusText, kB20 + " CRC FAILED 1");
  EXPECT_EQ(FMain.Label6.Caption, kB20 + " CRC FAILED 1");
}

// A page of zeros has a good CRC (a line held low), and a page with an impossible
// temperature can slip past the CRC on a noisy line: each is a failed pass, counted with
// the CRC failures but named for what it is, and under both methods the next good pass
// delivers.
TEST_F(Readers, RefusedPagesAreRetriedUnderTheirOwnMessage) {
  const std::vector<std::uint8_t> zeros(8, 0x00);
  const std::vector<std::uint8_t> impossible = {0xCD, 0xCB, 0xA5, 0x5A, 0x7F, 0xFF, 0x03, 0x10};  // -835.1875
  QueueSinglePass(true, true, zeros);
  QueueSinglePass(true, true, impossible);
  QueueSinglePass(true, true, kPad25, true);
  ReadSensor(kB20, 0);
  EXPECT_EQ(MinMod.ReadValues[0], "25.0625");
  EXPECT_EQ(MinMod.StatusText, kB20 + " VALUE REFUSED 2");
  FMain.Check1.Value = 1;
  QueueGroupRead(true, zeros);
  QueueGroupRead(true, kPad25, true);
  ReadSensor(kB20, 1);
  EXPECT_EQ(MinMod.ReadValues[0], "25.0625");
  EXPECT_EQ(MinMod.StatusText, kB20 + " PAGE REFUSED 1");
}

// On a line that showed an error, a damaged page that passes the CRC and every check
// (here 26.0625 for 25.0625, its CRC made to fit) is caught by the second read, which
// differs; the pass is retried and two agreeing reads give the value.
TEST_F(Readers, ADamagedPageThatPassesTheCrcIsCaughtByTheSecondRead) {
  const std::vector<std::uint8_t> damaged = {0xA1, 0x01, 0xA5, 0x5A, 0x7F, 0xFF, 0x0F, 0x10};
  QueueSinglePass(true, false);  // a CRC failure: the line has shown an error
  QueueSinglePass(true, true, damaged);
  bus.QueuePage(kPad25);  // the second read of that pass: the device's real bytes
  QueueSinglePass(true, true, kPad25, true);
  ReadSensor(kB20, 0);
  EXPECT_EQ(MinMod.ReadValues[0], "25.0625");
  EXPECT_EQ(MinMod.StatusText, kB20 + " PAGE MISMATCH 2");
  EXPECT_TRUE(bus.touchAnswers.empty());
}

// Nobody answers: the first page of ones ends the reading, after one conversion wait and
// not RetryLimit + 1 of them.
TEST_F(Readers, SilentSensorCostsOnePass) {
  MinMod.RetryLimit = 100;
  ReadSensor(kB20, 0);  // every touch reads back what it sent: a bus nobody drives
  EXPECT_EQ(MinMod.ReadValues[0], "Err");
  EXPECT_EQ(FMain.Label6.Caption, kB20 + " NO ANSWER ");
  EXPECT_DOUBLE_EQ(clock.slept(), 1.0);
}

TEST_F(Readers, SingleMethodBusSequenceOfOneGoodPass) {
  QueueSinglePass(true);
  ReadSensor(kB20, 0);
  const std::string match = "block 55 28 00 00 00 AA BB CC 01";
  std::vector<std::string> expected = {match + " 4E", "touch A5", "touch 5A", "touch FF",
                                       match,        "level 1 2",  "touch 44", "level 0 0", "touch 01",
                                       "touch 01",   match + " BE"};
  for (int i = 0; i < 9; ++i) expected.push_back("touch FF");
  EXPECT_EQ(bus.log, expected);
}

TEST_F(Readers, ConvertTEchoIsRetriedWithinTheBound) {
  MinMod.RetryLimit = 2;
  bus.touchAnswers = {0xA5, 0x5A, 0xFF, 0x40, 0x40, 0x40};
  ReadSensor(kB20, 0);
  EXPECT_EQ(MinMod.ReadValues[0], "Err");
  EXPECT_EQ(MinMod.StatusText, kB20 + " TEMPCONVERT COMMANDSEND 2");
}

TEST_F(Readers, ConversionTimeFieldMustBeAWholeNumber) {
  for (const char* text : {"", "abc", "-5", "40000"}) {
    FMain.Text1.Text = text;
    QueueSinglePass(true);
    bus.touchAnswers.clear();
    ReadSensor(kB20, 0);
    EXPECT_EQ(MinMod.ReadValues[0], "Err") << text;
  }
}

TEST_F(Readers, GroupCrcFailuresRepeatThePowerTest) {
  MinMod.RetryLimit = 1;
  FMain.Check1.Value = 1;
  QueueGroupRead(false);
  QueueGroupRead(false);
  ReadSensor(kB20, 1);
  EXPECT_EQ(MinMod.ReadValues[0], "Err");
  EXPECT_EQ(MinMod.StatusText, kB20 + " CRC FAILED 2");
  std::size_t powerTests = 0;
  for (const auto& line : bus.log) powerTests += line == "block 55 28 00 00 00 AA BB CC 01 B4";
  EXPECT_EQ(powerTests, 2u);
}

TEST_F(Readers, GroupReadOfADs18S20UsesHalfDegrees) {
  FMain.Check1.Value = 1;
  QueueGroupRead(true, {0xFF, 0xFF, 0xA5, 0x5A, 0xFF, 0xFF, 0x0C, 0x10});
  ReadSensor(kS20, 1);
  EXPECT_EQ(MinMod.ReadValues[0], "-0.5");
}

TEST_F(Readers, GroupConversionFailureIsRecordedNotShown) {
  FMain.Check1.Value = 1;
  MinMod.ReadValues = {"a", "b", "c", "d", "e", "f"};
  MinMod.RetryLimit = 3;
  bus.touchAnswers = {0xA5, 0x5A, 0xFF, 0x01, 0x01, 0x01, 0x01};  // never busy after Convert T
  ReadSensor(kB20, 0);
  EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(MinMod.FailedCount, 1);
  EXPECT_EQ(MinMod.FailedConverts[0], kB20);
  EXPECT_EQ(MinMod.StatusText, kB20 + " TEMPCONVERT COMMANDSEND 3");
  // After the marker write and after each conversion attempt but the one that failed.
  EXPECT_EQ(host.doEventsCalls, 4);
  bus.log.clear();
  ReadSensor(kB20, 1);
  EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"Err", "", "", "", "", ""}));
  EXPECT_TRUE(bus.log.empty());
}

// A family no reader serves gets no values: the slots held the previous row's reading,
// which would otherwise be logged under this row.
TEST_F(Readers, OtherFamiliesSendNothingAndGetNoValues) {
  for (int method : {0, 1}) {
    MinMod.ReadValues = {"21.5", "4.98", "2.31", "2.441", "", ""};
    FMain.Check1.Value = method;
    ReadSensor("09000000AABBCC03", 1);
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"", "", "", "", "", ""}));
  }
}

TEST_F(Readers, LookupFailuresMarkAllSixSlots) {
  struct Case {
    std::string rom;
    std::string statusAfter;
  };
  MinMod.StatusText = "earlier";
  FMain.TreeView1.Add("ROOT", "ZZ000000AABBCC04", "Bad key");
  const Case cases[] = {
      {"", "earlier"},                   // no node: the lookup comes before the clearing
      {"28FFFFFFFFFFFF00", "earlier"},   // no node
      {"ZZ000000AABBCC04", ""},          // a node, but no family code
  };
  for (const auto& c : cases) {
    MinMod.ReadValues = {"1", "", "", "", "", ""};
    ReadSensor(c.rom, 0);
    EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"Err", "Err", "Err", "Err", "Err", "Err"})) << c.rom;
    EXPECT_EQ(MinMod.StatusText, c.statusAfter);
  }
  EXPECT_TRUE(bus.log.empty());
}

TEST_F(Readers, StopNoticedAtTheNextPass) {
  QueueSinglePass(true, false);
  host.onDoEvents = [](int call) {
    if (call == 2) FMain.Timer1.Enabled = false;
  };
  ReadSensor(kB20, 0);
  EXPECT_EQ(MinMod.ReadValues[0], "Err");
  EXPECT_EQ(MinMod.StatusText, kB20 + " CRC FAILED 1");
}

}  // namespace
