// The DS2438 exchange against a scripted adapter: the block order, the decoding of the
// two page reads and the shared CRC count.
#include <gtest/gtest.h>

#include "ScriptedAdapter.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "network/StartUp.h"
#include "sensors/dsWorks.h"
#include "ui/FMain.h"

using namespace kelvix;
using kelvix::testing::ScriptedAdapter;

namespace {

const std::string kMonitor = "26000000DDEEFF02";

class Ds2438Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    InstallAdapter(&bus);
    MinMod.SessionHandle = 1;
    MinMod.RetryLimit = 10;
    FMain.TreeView1.Add("", "ROOT", "ROOT");
    FMain.TreeView1.Add("ROOT", kMonitor, "Bat 0");
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    SetDecimalSeparator('.');
  }
  // The bytes a pass reads: after each conversion command one poll that finds the
  // conversion over (all ones), then the page. The VDD half has one conversion, the
  // other half two (temperature, then VAD and current).
  // The VDD half's page shows the configuration it wrote (AD set, 0x08). Once the line
  // has shown an error (checkReads), a good page is read a second time.
  void QueueVddHalf(std::vector<std::uint8_t> page, bool goodCrc = true) {
    page[0] = 0x08;
    bus.touchAnswers.push_back(0xFF);
    bus.QueuePage(page, goodCrc);
    if (checkReads && goodCrc) bus.QueuePage(page);
  }
  void QueueVadHalf(const std::vector<std::uint8_t>& page, bool goodCrc = true) {
    bus.touchAnswers.push_back(0xFF);
    bus.touchAnswers.push_back(0xFF);
    bus.QueuePage(page, goodCrc);
    if (checkReads && goodCrc) bus.QueuePage(page);
  }
  bool checkReads = false;
  ScriptedAdapter bus;
};

// Page 0 bytes: configuration, temperature (2), voltage (2), current (2), threshold.
std::vector<std::uint8_t> Page(std::uint8_t tLow, std::uint8_t tHigh, std::uint8_t vLow, std::uint8_t vHigh,
                               std::uint8_t iLow = 0, std::uint8_t iHigh = 0) {
  return {0x07, tLow, tHigh, vLow, vHigh, iLow, iHigh, 0x00};
}

TEST_F(Ds2438Exchange, BlocksGoOutInOrderAndTheSecondPageIsDecoded) {
  QueueVddHalf(Page(0x00, 0x19, 0xF2, 0x01));              // VDD 4.98
  QueueVadHalf(Page(0x80, 0x19, 0xF4, 0x00, 0x0A, 0x00));  // 25.5, VAD 2.44, current 10
  MinMod.ReadValues[4] = "old";
  ExchangeDs2438(kMonitor);
  const std::string a = "block 55 26 00 00 00 DD EE FF 02";
  // Every conversion is seen to end (a read byte of ones) before the next command.
  const std::string poll = "touch FF";
  const std::vector<std::string> steps = {
      a + " 4E 00 08 48 00", a + " B4", poll, a + " B8 00", a + " BE 00",  // VDD half
      a + " 4E 00 07 48 00", a + " 44", poll, a + " B4", poll, a + " B8 00", a + " BE 00",
  };
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < bus.log.size(); ++i) {
    sent.push_back(bus.log[i]);
    if (bus.log[i].find(" BE 00") != std::string::npos) i += 9;  // the page read
  }
  EXPECT_EQ(sent, steps);
  EXPECT_EQ(bus.log.size(), steps.size() + 18);  // two page reads of nine bytes
  EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"25.5", "4.98", "2.44", "2.441", "", ""}));
}

TEST_F(Ds2438Exchange, RegisterEncodings) {
  struct Case {
    std::vector<std::uint8_t> second;
    std::array<std::string, 4> slots;
  };
  const Case cases[] = {
      {Page(0x00, 0xF6, 0x00, 0x00, 0xF6, 0xFF), {"-10", "5", "0", "-2.441"}},
      {Page(0x10, 0x19, 0xE8, 0x03, 0x00, 0x00), {"25.0625", "5", "10", "0"}},
  };
  SetDecimalSeparator(',');
  for (const auto& c : cases) {
    QueueVddHalf(Page(0, 0, 0xF4, 0x01));  // VDD 5
    QueueVadHalf(c.second);
    ExchangeDs2438(kMonitor);
    for (std::size_t i = 0; i < 4; ++i) {
      std::string expected = c.slots[i];
      for (char& ch : expected)
        if (ch == '.') ch = ',';
      EXPECT_EQ(MinMod.ReadValues[i], expected);
    }
  }
  SetDecimalSeparator('.');
}

TEST_F(Ds2438Exchange, CrcFailuresOfBothHalvesShareOneCount) {
  QueueVddHalf(Page(0, 0, 0xF4, 0x01), false);  // first half bad: pass 2 from the tag
  checkReads = true;
  QueueVddHalf(Page(0, 0, 0xF4, 0x01));
  QueueVadHalf(Page(0x80, 0x19, 0, 0), false);  // second half bad: pass 3 repeats VDD
  QueueVddHalf(Page(0, 0, 0xF2, 0x01));
  QueueVadHalf(Page(0x80, 0x19, 0, 0));
  ExchangeDs2438(kMonitor);
  EXPECT_EQ(MinMod.StatusText, kMonitor + " CRC FAILED 2");
  EXPECT_EQ(MinMod.ReadValues[0], "25.5");
  EXPECT_EQ(MinMod.ReadValues[1], "4.98");
}

TEST_F(Ds2438Exchange, FailuresLeaveSlotsToTheCaller) {
  MinMod.ReadValues = {"a", "b", "c", "d", "e", "f"};
  MinMod.RetryLimit = 1;
  QueueVddHalf(Page(0, 0, 0, 0), false);
  QueueVddHalf(Page(0, 0, 0, 0), false);
  EXPECT_THROW(ExchangeDs2438(kMonitor), Failure);
  EXPECT_EQ(MinMod.StatusText, kMonitor + " CRC FAILED 2");
  EXPECT_EQ(MinMod.ReadValues[0], "a");
  // A voltage register over ten bits holds no voltage: a failed read, retried like a bad
  // CRC and counted with it.
  checkReads = true;
  QueueVddHalf(Page(0, 0, 0x00, 0x80));
  QueueVddHalf(Page(0, 0, 0xF4, 0x01));
  QueueVadHalf(Page(0x80, 0x19, 0x00, 0x04));
  EXPECT_THROW(ExchangeDs2438(kMonitor), Failure);
  EXPECT_EQ(MinMod.StatusText, kMonitor + " VALUE REFUSED 2");
  EXPECT_THROW(ExchangeDs2438("26FFFFFFFFFFFF00"), Failure);  // no tree node
}

TEST_F(Ds2438Exchange, ReadDs2438MarksFourSlotsAndKeepsTheLastTwo) {
  MinMod.ReadValues = {"1", "2", "3", "4", "Err", "Err"};
  MinMod.RetryLimit = 0;
  bus.blockAnswers = {0};  // the first block comes back short and may not be retried
  ReadDs2438(kMonitor);
  EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"Err", "Err", "Err", "Err", "Err", "Err"}));
  EXPECT_EQ(bus.log.size(), 1u);
  MinMod.RetryLimit = 10;
  checkReads = true;  // the short block was a line error
  QueueVddHalf(Page(0, 0, 0xF4, 0x01));
  QueueVadHalf(Page(0x80, 0x19, 0xF4, 0x01));
  ReadDs2438(kMonitor);
  EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"25.5", "5", "5", "0", "", ""}));
}

// A conversion that never ends: the poll gives up after covering twice the datasheet
// time, whatever the retry count, and the reading fails with its own message.
TEST_F(Ds2438Exchange, ConversionThatNeverEndsFailsTheReading) {
  for (int retries : {1, 100}) {
    MinMod.RetryLimit = retries;
    bus.log.clear();
    bus.touchAnswers.assign(200, 0x00);
    EXPECT_THROW(ExchangeDs2438(kMonitor), Failure);
    EXPECT_EQ(MinMod.StatusText.rfind(kMonitor + " Volt Convert FAILED ", 0), 0u) << MinMod.StatusText;
    long polls = 0;
    for (const auto& line : bus.log) polls += line == "touch FF";
    EXPECT_GE(polls, 21) << "10 ms at the shortest standard-speed byte";
    EXPECT_LT(polls, 100);
  }
}

}  // namespace
