// The shared bus steps against a scripted adapter: what goes on the bus, how often it is
// retried and what the operator reads in the status line.
#include <gtest/gtest.h>

#include <vector>

#include "ScriptedAdapter.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "sensors/BusSteps.h"
#include "ui/FMain.h"
#include "form/convert.h"

using namespace kelvix;
using kelvix::testing::ScriptedAdapter;

namespace {

const std::string kCoupler = "1F00000000112233";
const std::string kSensor = "28000000AABBCC01";
const std::string kMainTag = "55" + kCoupler + "A5";

class BusSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    InstallAdapter(&bus);
    InstallWindowHost(&host);
    MinMod.SessionHandle = 1;
    MinMod.RetryLimit = 10;
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    InstallWindowHost(nullptr);
    SetDecimalSeparator('.');
  }
  ScriptedAdapter bus;
  ScriptedHost host;
  TransferBuffer buffer{};
};

TEST_F(BusSteps, TagCodeOfFindsTheNodeByRomText) {
  FMain.TreeView1.Add("", "ROOT", "ROOT");
  const int node = FMain.TreeView1.Add("ROOT", kSensor, "Temp 0");
  FMain.TreeView1.SetTag(node, kMainTag);
  EXPECT_EQ(TagCodeOf(kSensor), kMainTag);
  EXPECT_THROW(TagCodeOf("28FFFFFFFFFFFF00"), Failure);
  EXPECT_THROW(TagCodeOf(""), Failure);
}

TEST_F(BusSteps, EmptyTagCodeSendsNothing) {
  ExecuteTagCode("", true, buffer);
  EXPECT_TRUE(bus.log.empty());
  EXPECT_EQ(host.doEventsCalls, 0);
}

TEST_F(BusSteps, MainAndAuxTagCodesGoOutAsOneBlock) {
  ExecuteTagCode(kMainTag, false, buffer);
  ASSERT_EQ(bus.log.size(), 1u);
  EXPECT_EQ(bus.log[0], "block 55 1F 00 00 00 00 11 22 33 A5");
  bus.log.clear();
  ExecuteTagCode("55" + kCoupler + "33FFFFFF", false, buffer);
  EXPECT_EQ(bus.log[0], "block 55 1F 00 00 00 00 11 22 33 33 FF FF FF");
  EXPECT_EQ(MinMod.StatusText, "");
}

TEST_F(BusSteps, TagCodeRetriesCountTransfersMadeBefore) {
  bus.blockAnswers = {3, 0, 10};
  ExecuteTagCode(kMainTag, true, buffer);
  EXPECT_EQ(bus.log.size(), 3u);
  EXPECT_EQ(MinMod.StatusText, kMainTag + " TAGCODEEXECUTE 2");
  EXPECT_EQ(host.doEventsCalls, 3);  // after every attempt when asked to yield
}

TEST_F(BusSteps, TagCodeFailsAfterRetryLimitPlusOneTransfers) {
  MinMod.RetryLimit = 3;
  bus.blockAnswers = {0, 0, 0, 0, 10};
  EXPECT_THROW(ExecuteTagCode(kMainTag, false, buffer), Failure);
  EXPECT_EQ(bus.log.size(), 4u);
  EXPECT_EQ(MinMod.StatusText, kMainTag + " TAGCODEEXECUTE 3");
}

TEST_F(BusSteps, RetryLimitZeroFailsEvenAGoodTransfer) {
  MinMod.RetryLimit = 0;
  EXPECT_THROW(ExecuteTagCode(kMainTag, false, buffer), Failure);
  EXPECT_THROW(SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD "), Failure);
  EXPECT_EQ(bus.log.size(), 2u);
  EXPECT_EQ(MinMod.StatusText, "");  // no second attempt, so no message
}

TEST_F(BusSteps, MalformedTagCodesFail) {
  struct Case {
    std::string tag;
    std::size_t transfers;  // made before the failure
  };
  const Case cases[] = {
      {"55" + kCoupler + "A", 11},                 // odd length: the count can never match
      {"55" + kCoupler + "G5", 0},                 // not hexadecimal
      {std::string(104, 'F'), 0},                  // 52 bytes do not fit the buffer
      {std::string(103, 'F'), 0},                  // nor do 51 and a half, sent as 52
  };
  for (const auto& c : cases) {
    bus.log.clear();
    EXPECT_THROW(ExecuteTagCode(c.tag, false, buffer), Failure) << c.tag;
    EXPECT_EQ(bus.log.size(), c.transfers) << c.tag;
  }
}

TEST_F(BusSteps, AddressedBlockCarriesTheRomBytesFamilyFirst) {
  PutAddressedBlock(buffer, kSensor);
  buffer[9] = 0xBE;
  SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD ");
  EXPECT_EQ(bus.log[0], "block 55 28 00 00 00 AA BB CC 01 BE");
  EXPECT_THROW(PutAddressedBlock(buffer, "28000000AABB"), Failure);
  EXPECT_THROW(PutAddressedBlock(buffer, "28000000AABBCCX1"), Failure);
}

TEST_F(BusSteps, SendBlockRepeatsUntilWholeAndSaysSo) {
  bus.blockAnswers = {9, 9, 10};
  SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD ");
  EXPECT_EQ(bus.log.size(), 3u);
  EXPECT_EQ(MinMod.StatusText, kSensor + " TEMPREAD 2");
  MinMod.RetryLimit = 2;
  bus.blockAnswers = {9, 9, 9, 10};
  EXPECT_THROW(SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD "), Failure);
}

TEST_F(BusSteps, PageReadChecksTheCrcOverAllNineBytes) {
  ScratchpadBuffer pad{};
  bus.QueuePage({0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10});
  EXPECT_TRUE(ReadPageWithCrc(pad));
  EXPECT_EQ(pad[0], 0x91);
  EXPECT_EQ(pad[7], 0x10);
  EXPECT_EQ(bus.log.size(), 9u);
  bus.QueuePage({0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10}, false);
  EXPECT_FALSE(ReadPageWithCrc(pad));
  // Nobody answering reads 0xFF throughout, which is no valid page.
  EXPECT_FALSE(ReadPageWithCrc(pad));
}

TEST_F(BusSteps, ThermometerPageMustAlsoHoldTheFixedBytesOfItsFamily) {
  struct Case {
    const char* rom;
    std::vector<std::uint8_t> page;  // bytes 0 to 7, sent with a good CRC
    bool accepted;
  };
  const Case cases[] = {
      {"28000000AABBCC01", {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10}, true},
      {"28000000AABBCC01", {0x91, 0x01, 0x4B, 0x46, 0x1F, 0xFF, 0x0C, 0x10}, true},   // 9 bits
      {"28000000AABBCC01", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false},  // line held low
      {"28000000AABBCC01", {0x91, 0x01, 0x4B, 0x46, 0xFF, 0xFF, 0x0F, 0x10}, false},  // config bit 7
      {"28000000AABBCC01", {0x91, 0x01, 0x4B, 0x46, 0x7E, 0xFF, 0x0F, 0x10}, false},  // config bit 0
      {"28000000AABBCC01", {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFE, 0x0F, 0x10}, false},
      {"28000000AABBCC01", {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x11}, false},
      {"10000000AABBCC01", {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, true},
      {"10000000AABBCC01", {0x32, 0x00, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, false},
      {"10000000AABBCC01", {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x00}, false},
      {"10000000AABBCC01", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.page));
    ScratchpadBuffer pad{};
    bus.touchAnswers.clear();
    bus.QueuePage(c.page);
    EXPECT_EQ(ReadDs18x20Page(c.rom, pad), c.accepted) << c.rom;
  }
}

TEST_F(BusSteps, PageReadFailsOnABusError) {
  ScratchpadBuffer pad{};
  bus.touchAnswers = {0x91, 0x01, -1};
  EXPECT_THROW(ReadPageWithCrc(pad), Failure);
}

TEST_F(BusSteps, FormatReadingUsesTheLocaleSeparator) {
  struct Case {
    double value;
    const char* point;
    const char* comma;
  };
  const Case cases[] = {
      {21.5625, "21.5625", "21,5625"}, {-10.125, "-10.125", "-10,125"}, {85, "85", "85"},
      {0.0625, "0.0625", "0,0625"},    {4.98, "4.98", "4,98"},          {-0.5, "-0.5", "-0,5"},
      {10 * 0.2441, "2.441", "2,441"}, {0, "0", "0"},
  };
  for (const auto& c : cases) {
    SetDecimalSeparator('.');
    EXPECT_EQ(FormatReading(c.value), c.point);
    SetDecimalSeparator(',');
    EXPECT_EQ(FormatReading(c.value), c.comma);
  }
}

TEST_F(BusSteps, FamilyOfReadsTheFirstTwoDigits) {
  EXPECT_EQ(FamilyOf("28000000AABBCC01"), 0x28);
  EXPECT_EQ(FamilyOf("26"), 0x26);
  EXPECT_EQ(FamilyOf("1f"), 0x1F);
  EXPECT_THROW(FamilyOf(""), Failure);
  EXPECT_THROW(FamilyOf("2"), Failure);
  EXPECT_THROW(FamilyOf("ROOT"), Failure);
}

}  // namespace
