// The stage procedures byte by byte against a scripted bus: what goes out, how each
// exchange is retried, and what the stage reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "network/StartUp.h"
#include "sensors/ScriptedAdapter.h"
#include "special/SpecDsWorks.h"
#include "ui/FMain.h"

using namespace kelvix;
using kelvix::testing::ScriptedAdapter;

namespace {

constexpr const char* kB20 = "28139BBB0B00001F";
constexpr const char* kS20 = "1000000001020304";
constexpr const char* kDs2438 = "2600000001020317";
const std::string kAddressB20 = "55 28 13 9B BB 0B 00 00 1F";

class SpecialStages : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    SetDecimalSeparator('.');
    InstallAdapter(&bus_);
    MinMod.RetryLimit = 3;
    for (const char* rom : {kB20, kS20, kDs2438}) FMain.TreeView1.Add("", rom, rom);
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    SetDecimalSeparator('.');
  }
  void Tag(const char* rom, const char* tag) {
    FMain.TreeView1.SetTag(FMain.TreeView1.IndexOfKey(rom), tag);
  }
  ScriptedAdapter bus_;
};

TEST_F(SpecialStages, ProbeReadsTheByteAfterReadScratchpad) {
  struct Case {
    int answer;
    int result;
  };
  // An error value differs from 0xFF, so it counts as an answer.
  const Case cases[] = {{0x01, 1}, {0x00, 1}, {0xFE, 1}, {-1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    bus_.log.clear();
    bus_.touchAnswers = {c.answer};
    int result = 1 - c.result;
    ProbeSpecialSensor(kB20, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bus_.log, (std::vector<std::string>{"block " + kAddressB20 + " BE 00", "touch FF"}));
  }
}

TEST_F(SpecialStages, ProbeLooksFurtherWhenADs18x20TemperatureHighByteIsFF) {
  struct Case {
    const char* rom;
    std::vector<int> bytes;  // bytes 1.. as the bus answers them
    int result;
    std::size_t touches;
  };
  const Case cases[] = {
      // Below zero on a DS18B20: TH, TL hold the marker, the configuration byte decides.
      {kB20, {0xFF, 0xFF, 0xFF, 0x7F}, 1, 4},
      // A DS18S20 at -0.5: reserved bytes 4, 5 read 0xFF, COUNT_REMAIN decides.
      {kS20, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C}, 1, 6},
      // Nobody answering: seven bytes of 0xFF, then absent.
      {kB20, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0, 7},
      // A DS2438 decides on its status byte alone.
      {kDs2438, {0xFF, 0x00}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    bus_.log.clear();
    bus_.touchAnswers.assign(c.bytes.begin(), c.bytes.end());
    int result = 1 - c.result;
    ProbeSpecialSensor(c.rom, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bus_.log.size(), 1 + c.touches);
  }
}

TEST_F(SpecialStages, ProbeSendsTheTagCodeFirstAndNeverSwitchesTheBranchOff) {
  Tag(kB20, "1F0102030405066DCC");
  bus_.touchAnswers = {0x01};
  int result = 0;
  ProbeSpecialSensor(kB20, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(bus_.log, (std::vector<std::string>{"block 1F 01 02 03 04 05 06 6D CC",
                                                 "block " + kAddressB20 + " BE 00", "touch FF"}));
}

TEST_F(SpecialStages, ProbeThatCannotAskReportsAbsent) {
  struct Case {
    const char* name;
    int retryLimit;
    const char* tag;
    std::vector<int> blocks;
  };
  const std::string longTag(104, 'A');
  const Case cases[] = {
      {"retry limit 0, the read block cut once", 0, "", {3}},
      {"read block cut every time", 2, "", {3, 3, 3}},
      {"tag code too long", 100, longTag.c_str(), {}},
      {"tag code with an odd length", 2, "1F0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinMod.RetryLimit = static_cast<std::int16_t>(c.retryLimit);
    Tag(kB20, c.tag);
    bus_.blockAnswers.assign(c.blocks.begin(), c.blocks.end());
    bus_.touchAnswers = {0x01};
    int result = 1;
    ProbeSpecialSensor(kB20, result);
    EXPECT_EQ(result, 0);
  }
}

TEST_F(SpecialStages, StartWritesTheMarkerThenConvertsAtNormalLevel) {
  // Echoes: TH, TL, configuration; then the read slot after Convert T held low.
  bus_.touchAnswers = {0xA5, 0x5A, 0xFF, 0x00};
  int result = 0;
  StartSpecialConversion(kB20, result);
  EXPECT_EQ(result, 1);
  // TH and TL take the marker, a pair no part holds in its EEPROM at power-on.
  EXPECT_EQ(bus_.log, (std::vector<std::string>{"block " + kAddressB20 + " 4E", "touch A5", "touch 5A", "touch FF",
                                                 "block " + kAddressB20 + " 44", "touch 01"}));
  EXPECT_EQ(MinMod.StatusText, "");
}

TEST_F(SpecialStages, StartRetriesEachExchangeWithinTheLimit) {
  // The marker echo fails once, the device answers the second Convert T.
  bus_.touchAnswers = {0xA5, 0x5A, 0x7F, 0xA5, 0x5A, 0xFF, 0x01, 0x00};
  int result = 0;
  StartSpecialConversion(kB20, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MinMod.StatusText, std::string(kB20) + " TEMPCONVERT COMMANDSEND 1");
  EXPECT_EQ(bus_.log.size(), 12u);
}

TEST_F(SpecialStages, DeviceThatNeverShowsItIsConvertingFailsAfterLimitPlusOneAttempts) {
  MinMod.RetryLimit = 2;
  bus_.touchAnswers = {0xA5, 0x5A, 0xFF};  // then every touch echoes: the read slot reads 1
  int result = 1;
  StartSpecialConversion(kB20, result);
  EXPECT_EQ(result, 0);
  int converts = 0;
  for (const auto& line : bus_.log) converts += line == "block " + kAddressB20 + " 44";
  EXPECT_EQ(converts, 3);
  EXPECT_EQ(MinMod.StatusText, std::string(kB20) + " TEMPCONVERT COMMANDSEND 2");
  for (const auto& line : bus_.log) EXPECT_EQ(line.rfind("level", 0), std::string::npos);
}

TEST_F(SpecialStages, MarkerNeverEchoedFailsWithItsMessage) {
  MinMod.RetryLimit = 1;
  bus_.touchAnswers = {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00};
  int result = 1;
  StartSpecialConversion(kB20, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MinMod.StatusText, std::string(kB20) + " Th Tl Write COMMANDSEND 1");
  EXPECT_EQ(bus_.log.size(), 8u);  // two attempts, no Convert T
}

TEST_F(SpecialStages, ReadTurnsTheScratchpadIntoATemperature) {
  struct Case {
    const char* rom;
    std::uint8_t low, high;
    const char* point;
    const char* comma;
  };
  const Case cases[] = {{kB20, 0x91, 0x01, "25.0625", "25,0625"}, {kB20, 0x5E, 0xFF, "-10.125", "-10,125"},
                        {kB20, 0x50, 0x05, "85", "85"},           {kB20, 0x00, 0x00, "0", "0"},
                        {kS20, 0xFF, 0xFF, "-0.5", "-0,5"},       {kS20, 0x32, 0x00, "25", "25"}};
  for (const Case& c : cases) {
    for (char separator : {'.', ','}) {
      SCOPED_TRACE(std::string(c.rom) + " " + c.point + " " + separator);
      SetDecimalSeparator(separator);
      for (auto& slot : MinMod.ReadValues) slot = "old";
      bus_.touchAnswers.clear();
      // Byte 4 is the DS18B20's configuration, reserved (0xFF) on a DS18S20; byte 6 as a
      // genuine DS18B20 leaves it after a conversion (COUNT REMAIN on a DS18S20).
      const bool s20 = std::string(c.rom) == kS20;
      const std::uint8_t fourth = s20 ? 0xFF : 0x7F;
      const auto sixth = static_cast<std::uint8_t>(s20 ? 0x0F : 0x10 - (c.low & 0x0F));
      bus_.QueuePage({c.low, c.high, 0xA5, 0x5A, fourth, 0xFF, sixth, 0x10});
      int result = 0;
      ReadSpecialDs18x20(c.rom, result);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(MinMod.ReadValues[0], separator == '.' ? c.point : c.comma);
      for (int k = 1; k < 6; ++k) EXPECT_EQ(MinMod.ReadValues[k], "");
    }
  }
}

TEST_F(SpecialStages, ReadRefusesAScratchpadWithoutTheMarker) {
  // The factory alarms, the clone E's FF FF, and half of the marker.
  for (auto alarms : {std::pair<int, int>{0x4B, 0x46}, {0xFF, 0xFF}, {0xA5, 0x46}, {0x4B, 0x5A}}) {
    for (auto& slot : MinMod.ReadValues) slot = "old";
    bus_.touchAnswers.clear();
    bus_.QueuePage({0x91, 0x01, static_cast<std::uint8_t>(alarms.first), static_cast<std::uint8_t>(alarms.second),
                    0x7F, 0xFF, 0x0F, 0x10});
    int result = 1;
    ReadSpecialDs18x20(kB20, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(MinMod.StatusText, std::string(kB20) + " POWER-ON VALUE 1");
    for (const auto& slot : MinMod.ReadValues) EXPECT_EQ(slot, "");
  }
}

TEST_F(SpecialStages, ReadRepeatsFromTheTagCodeOnABadCrc) {
  Tag(kB20, "1F0102030405066DCC");
  const std::vector<std::uint8_t> page{0x91, 0x01, 0xA5, 0x5A, 0x7F, 0xFF, 0x0F, 0x10};

  MinMod.RetryLimit = 1;  // two bad pages: the stage fails with the count 2
  bus_.QueuePage(page, false);
  bus_.QueuePage(page, false);
  int result = 1;
  ReadSpecialDs18x20(kB20, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MinMod.StatusText, std::string(kB20) + " CRC FAILED 2");
  int tags = 0;
  for (const auto& line : bus_.log) tags += line == "block 1F 01 02 03 04 05 06 6D CC";
  EXPECT_EQ(tags, 2);

  bus_.touchAnswers.clear();  // one bad page, then a good one: read, message kept
  bus_.QueuePage(page, false);
  bus_.QueuePage(page);
  bus_.QueuePage(page);  // read a second time, the line having shown errors
  ReadSpecialDs18x20(kB20, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MinMod.ReadValues[0], "25.0625");
  EXPECT_EQ(MinMod.StatusText, std::string(kB20) + " CRC FAILED 1");
}

TEST_F(SpecialStages, Ds2438ReadKeepsTheSlotsOnFailureAndTheResultOnSuccess) {
  for (auto& slot : MinMod.ReadValues) slot = "old";
  MinMod.RetryLimit = 0;
  int result = 1;
  ReadSpecialDs2438(kDs2438, result);
  EXPECT_EQ(result, 0);
  for (const auto& slot : MinMod.ReadValues) EXPECT_EQ(slot, "old");

  MinMod.RetryLimit = 3;
  bus_.log.clear();
  // After each of the three conversions a read byte of ones: the conversion is over.
  bus_.touchAnswers.push_back(0xFF);
  bus_.QueuePage({0x08, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00});  // VDD 5 V
  bus_.touchAnswers.insert(bus_.touchAnswers.end(), {0xFF, 0xFF});
  bus_.QueuePage({0x07, 0x00, 0x19, 0xF2, 0x01, 0x0A, 0x00, 0x00});  // 25 °C, 4.98 V, 2.441
  result = 1;
  ReadSpecialDs2438(kDs2438, result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(MinMod.ReadValues, (std::array<std::string, 6>{"25", "5", "4.98", "2.441", "", ""}));
  EXPECT_EQ(bus_.log.size(), 9u + 3u + 18u);  // nine blocks, three polls, two pages of nine bytes
}

}  // namespace
