// The shared bus steps against a scripted adapter: what goes on the bus, how often it is
// retried and what the operator reads in the status line.
#include <gtest/gtest.h>

#include <vector>

#include "ScriptedAdapter.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "network/StartUp.h"
#include "sensors/BusSteps.h"
#include "sensors/LineHealth.h"
#include "ui/FMain.h"

using namespace kelvix;
using kelvix::testing::ScriptedAdapter;

namespace {

// ROM texts are sixteen hex digits, family code first (1F for the coupler, 28 for the sensor);
// kMainTag is 55, then the coupler's ROM, then A5, which goes out byte for byte as one ten-byte
// block.
const std::string kCoupler = "1F00000000112233";
const std::string kSensor = "28000000AABBCC01";
const std::string kMainTag = "55" + kCoupler + "A5";

// Each test starts from reset shared state with the scripted adapter and host installed, and ends
// with both removed and '.' put back as the separator, so a test that switches to ',' does not
// leak into the next.
class BusSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    InstallAdapter(&bus);
    InstallWindowHost(&host);
    MinMod.SessionHandle = 1;
    // Tests that need another retry count lower it after this; with 10, a step may make up to 11
    // transfers.
    MinMod.RetryLimit = 10;
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    InstallWindowHost(nullptr);
    SetDecimalSeparator('.');
  }
  ScriptedAdapter bus;
  ScriptedHost host;
  // The one transfer buffer that the block steps fill and send; value-initialised to zeros.
  TransferBuffer buffer{};
};

// The lookup matches the node's ROM text, not its caption, and returns the tag set on that node;
// an unknown ROM or an empty text throws Failure instead of returning an empty tag.
TEST_F(BusSteps, TagCodeOfFindsTheNodeByRomText) {
  FMain.TreeView1.Add("", "ROOT", "ROOT");
  const int node = FMain.TreeView1.Add("ROOT", kSensor, "Temp 0");
  FMain.TreeView1.SetTag(node, kMainTag);
  EXPECT_EQ(TagCodeOf(kSensor), kMainTag);
  EXPECT_THROW(TagCodeOf("28FFFFFFFFFFFF00"), Failure);
  EXPECT_THROW(TagCodeOf(""), Failure);
}

// Even when asked to yield (true), an empty tag makes no transfer and no yield.
TEST_F(BusSteps, EmptyTagCodeSendsNothing) {
  ExecuteTagCode("", true, buffer);
  EXPECT_TRUE(bus.log.empty());
  EXPECT_EQ(host.doEventsCalls, 0);
}

// 20 hex digits give 10 bytes and 30 give 15; either way a single block, and with no retry the
// status line stays empty.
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
  // The first two transfers come back short (3 and 0 of 10 bytes) and the third is whole, so there
  // are three transfers and the status shows 2, the retries made before success.
  bus.blockAnswers = {3, 0, 10};
  ExecuteTagCode(kMainTag, true, buffer);
  EXPECT_EQ(bus.log.size(), 3u);
  EXPECT_EQ(MinMod.StatusText, kMainTag + " TAGCODEEXECUTE 2");
  EXPECT_EQ(host.doEventsCalls, 3);  // after every attempt when asked to yield
}

// Four short transfers are the limit of 3 plus one; the fifth answer, a good one, is never used,
// and the status shows the last retry count, 3.
TEST_F(BusSteps, TagCodeFailsAfterRetryLimitPlusOneTransfers) {
  MinMod.RetryLimit = 3;
  bus.blockAnswers = {0, 0, 0, 0, 10};
  EXPECT_THROW(ExecuteTagCode(kMainTag, false, buffer), Failure);
  EXPECT_EQ(bus.log.size(), 4u);
  EXPECT_EQ(MinMod.StatusText, kMainTag + " TAGCODEEXECUTE 3");
}

// A retry count of 0: one transfer and no retry. A good one succeeds, a bad one fails.
TEST_F(BusSteps, RetryLimitZeroMakesOneTransferThatCountsWhenGood) {
  // With no retry a failure throws without a status message, because the message is only written
  // on a second attempt.
  MinMod.RetryLimit = 0;
  EXPECT_NO_THROW(ExecuteTagCode(kMainTag, false, buffer));
  EXPECT_NO_THROW(SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD "));
  EXPECT_EQ(bus.log.size(), 2u);
  bus.blockAnswers = {0, 0};
  EXPECT_THROW(ExecuteTagCode(kMainTag, false, buffer), Failure);
  EXPECT_THROW(SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD "), Failure);
  EXPECT_EQ(bus.log.size(), 4u);
  EXPECT_EQ(MinMod.StatusText, "");  // no second attempt, so no message
}

// The transfer that the count allows last still counts when it is good.
TEST_F(BusSteps, TheLastAllowedTransferCountsWhenGood) {
  // A limit of 2 allows three transfers; two short ones and a whole third succeed with status
  // count 2.
  MinMod.RetryLimit = 2;
  bus.blockAnswers = {0, 0, 10};
  EXPECT_NO_THROW(SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD "));
  EXPECT_EQ(bus.log.size(), 3u);
  EXPECT_EQ(MinMod.StatusText, kSensor + " TEMPREAD 2");
}

// Each case names how many transfers the tag code makes before it throws.
TEST_F(BusSteps, MalformedTagCodesFail) {
  struct Case {
    std::string tag;
    std::size_t transfers;  // made before the failure
  };
  // Odd length: 19 digits never give the byte count asked for, so all 11 transfers (limit 10 plus
  // one) come back wrong; bad hex and oversized tags (103 digits round up to 52 bytes) throw
  // before any transfer.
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

// PutAddressedBlock fills bytes 0 to 8 with 55 and the eight ROM bytes in text order; the test
// adds the command byte at 9 and sends 10 bytes. A 12-digit ROM or a non-hex digit throws.
TEST_F(BusSteps, AddressedBlockCarriesTheRomBytesFamilyFirst) {
  PutAddressedBlock(buffer, kSensor);
  buffer[9] = 0xBE;
  SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD ");
  EXPECT_EQ(bus.log[0], "block 55 28 00 00 00 AA BB CC 01 BE");
  EXPECT_THROW(PutAddressedBlock(buffer, "28000000AABB"), Failure);
  EXPECT_THROW(PutAddressedBlock(buffer, "28000000AABBCCX1"), Failure);
}

TEST_F(BusSteps, SendBlockRepeatsUntilWholeAndSaysSo) {
  // Nine of ten bytes counts as short as well; with limit 2, three short answers throw and the
  // fourth is left unused.
  bus.blockAnswers = {9, 9, 10};
  SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD ");
  EXPECT_EQ(bus.log.size(), 3u);
  EXPECT_EQ(MinMod.StatusText, kSensor + " TEMPREAD 2");
  MinMod.RetryLimit = 2;
  bus.blockAnswers = {9, 9, 9, 10};
  EXPECT_THROW(SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD "), Failure);
}

// A page read is nine single-byte reads: eight data bytes and the CRC, all checked together.
TEST_F(BusSteps, PageReadChecksTheCrcOverAllNineBytes) {
  ScratchpadBuffer pad{};
  bus.QueuePage({0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10});
  EXPECT_TRUE(ReadPageWithCrc(pad));
  EXPECT_EQ(pad[0], 0x91);
  EXPECT_EQ(pad[7], 0x10);
  EXPECT_EQ(bus.log.size(), 9u);
  // A bad CRC returns false rather than throwing; the next read finds the queue empty.
  bus.QueuePage({0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10}, false);
  EXPECT_FALSE(ReadPageWithCrc(pad));
  // Nobody answering reads 0xFF throughout, which is no valid page.
  EXPECT_FALSE(ReadPageWithCrc(pad));
}

// Pages with a good CRC: what DS18B20-like parts send (genuine and the clone kinds sold in
// most probes, whose reserved bytes differ) is taken; what none of them sends is refused
// as such, not as a CRC failure.
TEST_F(BusSteps, ThermometerPageIsTakenFromEveryKindAndRefusedOnlyWhenNoSuchPartSendsIt) {
  using enum PageCheck;
  struct Case {
    const char* what;
    const char* rom;
    std::vector<std::uint8_t> page;  // bytes 0 to 7, sent with a good CRC
    PageCheck check;
    const char* celsius;  // of a good page
  };
  // The ROM text's family picks the decoding, as the cases show: for 28, bytes 91 01 give 0x0191 =
  // 401 sixteenths, 25.0625; at 9 bits (configuration 1F) the low three bits of 0x0197 are
  // dropped, 400/16 = 25. For 10, bytes 32 00 give 50 halves, 25.
  const std::string b20 = "28000000AABBCC01", s20 = "10000000AABBCC01";
  const Case cases[] = {
      {"genuine, 12 bits", "28", {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10}, Good, "25.0625"},
      {"9 bits, undefined bits 2..0 set", "28", {0x97, 0x01, 0x4B, 0x46, 0x1F, 0xFF, 0x0C, 0x10}, Good, "25"},
      {"10 bits, undefined bits 1..0 set", "28", {0x97, 0x01, 0x4B, 0x46, 0x3F, 0xFF, 0x0C, 0x10}, Good, "25.25"},
      {"11 bits, undefined bit 0 set", "28", {0x97, 0x01, 0x4B, 0x46, 0x5F, 0xFF, 0x0C, 0x10}, Good, "25.375"},
      {"clone C power-on", "28", {0x50, 0x05, 0x55, 0x00, 0x7F, 0xFF, 0x0C, 0x10}, Good, "85"},
      {"clone D1", "28", {0x90, 0x01, 0x55, 0x05, 0x7F, 0x0C, 0x10, 0x66}, Good, "25"},
      {"clone D2", "28", {0x90, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66}, Good, "25"},
      {"clone E", "28", {0x5E, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, Good, "-10.125"},
      {"+125", "28", {0xD0, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x10, 0x10}, Good, "125"},
      {"-55", "28", {0x90, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0x10, 0x10}, Good, "-55"},
      {"line held low", "28", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, NotSuchAPage, ""},
      {"configuration bit 7 set", "28", {0x91, 0x01, 0x4B, 0x46, 0xFF, 0xFF, 0x0F, 0x10}, NotSuchAPage, ""},
      {"configuration bit 0 clear", "28", {0x91, 0x01, 0x4B, 0x46, 0x7E, 0xFF, 0x0F, 0x10}, NotSuchAPage, ""},
      {"125.0625", "28", {0xD1, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10}, ImpossibleValue, ""},
      {"-835.1875", "28", {0xCD, 0xCB, 0x4B, 0x46, 0x7F, 0xFF, 0x03, 0x10}, ImpossibleValue, ""},
      {"127.94, a conversion out of power", "28", {0xFF, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x01, 0x10}, ImpossibleValue, ""},
      {"DS18S20 +25", "10", {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, Good, "25"},
      {"DS18S20 power-on 85", "10", {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, Good, "85"},
      {"DS18S20 -55", "10", {0x92, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, Good, "-55"},
      {"DS18S20 -0.5", "10", {0xFF, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, Good, "-0.5"},
      {"DS18S20 byte 4 not FF", "10", {0x32, 0x00, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, NotSuchAPage, ""},
      {"DS18S20 byte 5 not FF", "10", {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFE, 0x0C, 0x10}, NotSuchAPage, ""},
      {"DS18S20 COUNT PER C not 16", "10", {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x00}, NotSuchAPage, ""},
      {"DS18S20 4154.5", "10", {0x75, 0x20, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, ImpossibleValue, ""},
      {"DS18S20 high byte not the sign", "10", {0x32, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, ImpossibleValue, ""},
      {"DS18S20 line held low", "10", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, NotSuchAPage, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rom = std::string(c.rom) == "28" ? b20 : s20;
    ScratchpadBuffer pad{};
    // Answers left over from a case that failed early must not feed into the next page.
    bus.touchAnswers.clear();
    bus.QueuePage(c.page);
    ResetLineHealth();  // each page as the first on a clean line: read once
    // These three outcomes come back as a PageCheck, not as a Failure, so the caller can count
    // them.
    EXPECT_EQ(ReadDs18x20Page(rom, pad, buffer, 10), c.check);
    if (c.check == Good) {
      EXPECT_EQ(FormatReading(Ds18x20Celsius(rom, pad)), c.celsius);
    }
  }
}

// One counter, j, is shared by every kind of failed page, and each message names its kind with the
// running count; the call throws once the count passes RetryLimit, here the third failure with a
// limit of 2.
TEST_F(BusSteps, FailedPagesCountTogetherAndNameWhatFailed) {
  int j = 0;
  CountFailedPage(j, kSensor, PageCheck::BadCrc);
  EXPECT_EQ(MinMod.StatusText, kSensor + " CRC FAILED 1");
  CountFailedPage(j, kSensor, PageCheck::NotSuchAPage);
  EXPECT_EQ(MinMod.StatusText, kSensor + " PAGE REFUSED 2");
  MinMod.RetryLimit = 2;
  EXPECT_THROW(CountFailedPage(j, kSensor, PageCheck::ImpossibleValue), Failure);
  EXPECT_EQ(MinMod.StatusText, kSensor + " VALUE REFUSED 3");
}

// Nobody driving a single read slot, or no presence on the reset: the reading ends at
// once, naming the ROM; a page of ones from a device that is there cannot occur.
TEST_F(BusSteps, DeviceThatDoesNotAnswerAtAllEndsTheReadingAtOnce) {
  // With no answers queued every read byte is 0xFF, which ends the reading after one page's nine
  // bus entries instead of retrying.
  ScratchpadBuffer pad{};
  bus.touchAnswers.clear();
  EXPECT_THROW(ReadDs18x20Page(kSensor, pad, buffer, 10), Failure);
  EXPECT_EQ(MinMod.StatusText, kSensor + " NO ANSWER ");
  EXPECT_EQ(bus.log.size(), 9u);
  MinMod.StatusText.clear();
  EXPECT_THROW(ReadDs2438Page("26000000DDEEFF02", pad, buffer, 11), Failure);
  EXPECT_EQ(MinMod.StatusText, "26000000DDEEFF02 NO ANSWER ");
  // No presence on the reset of a retried block: one transfer, not RetryLimit + 1.
  bus.log.clear();
  // Three identical answers are queued, but only one transfer is made, because this outcome is not
  // retried.
  bus.blockAnswers = {-7, -7, -7};
  PutAddressedBlock(buffer, kSensor);
  EXPECT_THROW(SendBlockWithRetry(buffer, 10, kSensor, " TEMPREAD "), Failure);
  EXPECT_EQ(bus.log.size(), 1u);
  EXPECT_EQ(MinMod.StatusText, kSensor + " NO ANSWER ");
}

// As the cases show, voltage bytes F2 01 give 0x01F2 = 498, 4.98 V; voltage above 1023 and current
// outside -1024 to 1023 (FC00 is -1024) are refused, as is a temperature of 126.
TEST_F(BusSteps, BatteryMonitorPageIsRefusedWhenItHoldsWhatTheRegistersCannot) {
  using enum PageCheck;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> page;  // configuration, temperature, voltage, current, threshold
    PageCheck check;
  };
  const Case cases[] = {
      {"4.98 V, 2.441, 25.5 C", {0x07, 0x80, 0x19, 0xF2, 0x01, 0x0A, 0x00, 0x00}, Good},
      {"10.23 V, current -1024", {0x07, 0x00, 0x19, 0xFF, 0x03, 0x00, 0xFC, 0x00}, Good},
      {"current 1023", {0x07, 0x00, 0x19, 0x00, 0x00, 0xFF, 0x03, 0x00}, Good},
      {"voltage 1024 (10.24 V)", {0x07, 0x00, 0x19, 0x00, 0x04, 0x00, 0x00, 0x00}, ImpossibleValue},
      {"voltage 86.9 V", {0x07, 0x00, 0x19, 0xF2, 0x21, 0x00, 0x00, 0x00}, ImpossibleValue},
      {"current 1024", {0x07, 0x00, 0x19, 0x00, 0x00, 0x00, 0x04, 0x00}, ImpossibleValue},
      {"current 2002.1 (8202)", {0x07, 0x00, 0x19, 0x00, 0x00, 0x0A, 0x20, 0x00}, ImpossibleValue},
      {"current -1025", {0x07, 0x00, 0x19, 0x00, 0x00, 0xFF, 0xFB, 0x00}, ImpossibleValue},
      {"temperature 126 C", {0x07, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00}, ImpossibleValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchpadBuffer pad{};
    // Cleared as in the thermometer cases so that each page is read on its own.
    bus.touchAnswers.clear();
    bus.QueuePage(c.page);
    ResetLineHealth();
    EXPECT_EQ(ReadDs2438Page("26000000DDEEFF02", pad, buffer, 11), c.check);
  }
}

TEST_F(BusSteps, PageReadFailsOnABusError) {
  ScratchpadBuffer pad{};
  // The third byte read reports an error, which throws instead of returning false as a bad CRC
  // does.
  bus.touchAnswers = {0x91, 0x01, -1};
  EXPECT_THROW(ReadPageWithCrc(pad), Failure);
}

TEST_F(BusSteps, FormatReadingUsesTheLocaleSeparator) {
  struct Case {
    double value;
    const char* point;
    const char* comma;
  };
  // The shortest text is expected: 85 has no separator, and 10 * 0.2441 must print as 2.441
  // despite its binary rounding.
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

// Exactly the first two digits are parsed, in either case; fewer than two, or non-hex ones, throw
// Failure.
TEST_F(BusSteps, FamilyOfReadsTheFirstTwoDigits) {
  EXPECT_EQ(FamilyOf("28000000AABBCC01"), 0x28);
  EXPECT_EQ(FamilyOf("26"), 0x26);
  EXPECT_EQ(FamilyOf("1f"), 0x1F);
  EXPECT_THROW(FamilyOf(""), Failure);
  EXPECT_THROW(FamilyOf("2"), Failure);
  EXPECT_THROW(FamilyOf("ROOT"), Failure);
}

}  // namespace
