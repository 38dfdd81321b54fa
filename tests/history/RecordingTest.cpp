// Readings reach the history exactly as they reach the result logs: one row per field a
// family has, the failure marks kept as marks, under both reading methods and from the
// special list, at the moment of the cycle.
#include <gtest/gtest.h>

#include <filesystem>

#include "HistoryKit.h"
#include "history/HistoryDb.h"

namespace kelvix::testing {
namespace {

class Recording : public HistoryNetwork, public ::testing::WithParamInterface<int> {};

const std::string kKitchen = Rom(0x28, 1);
const std::string kHall = Rom(0x10, 2);
const std::string kAttic = Rom(0x28, 3);
const std::string kBattery = Rom(0x26, 4);
const std::string kIdChip = Rom(0x01, 5);
const std::string kMissing = Rom(0x28, 9);  // listed, not on the network

TEST_P(Recording, ARegularCycleRecordsEveryLoggedReadingInOneGo) {
  FMain.Check1.Value = GetParam();
  AddRegularRow(kKitchen, "kitchen");
  AddRegularRow(kHall, "hall");
  AddRegularRow(kAttic, "attic");
  AddRegularRow(kBattery, "battery");
  AddRegularRow(kIdChip, "idchip");
  AddRegularRow(kMissing, "missing");
  MinMod.RegularCount++;  // a blank row
  FMain.Timer1.Enabled = true;
  ASSERT_TRUE(history::StartHistory(90));

  Timer1_Timer();
  const std::string t = std::to_string(UtcSecondsOfDay(RegularLogDay()));
  // DS18B20 at 12 bits, DS18S20 in half degrees, the DS2438's 13-bit temperature
  // (24.27 -> 24.28125), voltages in 10 mV, one current count of 0.2441; a parasite-powered
  // thermometer cannot join a group conversion; the ID chip is no sensor.
  const std::string attic = GetParam() == 0 ? "5|-" : "-|Parasit";
  const Rows expected = {
      t + "|1|" + kKitchen + "|kitchen|temperature|21.5|-",
      t + "|1|" + kHall + "|hall|temperature|19|-",
      t + "|1|" + kAttic + "|attic|temperature|" + attic,
      t + "|1|" + kBattery + "|battery|temperature|24.28125|-",
      t + "|1|" + kBattery + "|battery|vdd|4.98|-",
      t + "|1|" + kBattery + "|battery|vad|2.31|-",
      t + "|1|" + kBattery + "|battery|current|2.441|-",
      t + "|1|" + kMissing + "|missing|temperature|-|Err",
  };
  EXPECT_EQ(ReadRows(DbPath()), expected);
  EXPECT_TRUE(TakeNotices().empty());

  // The next cycle, after a rename, carries the name the row has then.
  MinMod.RegularTable[0][0] = "cook";
  TickFor(16.0);
  const Rows later = ReadRows(DbPath(), "WHERE rom = '" + kKitchen + "'");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1], std::to_string(UtcSecondsOfDay(RegularLogDay())) + "|1|" + kKitchen + "|cook|temperature|21.5|-");
}

INSTANTIATE_TEST_SUITE_P(BothMethods, Recording, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Single" : "Group"; });

TEST_F(HistoryNetwork, TheSpecialListRecordsEachRowWhenItIsRead) {
  FMain.Text2.Text = "";  // no regular polling
  FMain.Text4.Text = "10";
  AddSpecialRow(kKitchen, "kitchen");
  AddSpecialRow(kBattery, "battery");
  FMain.Timer1.Enabled = true;
  ASSERT_TRUE(history::StartHistory(90));
  const std::int64_t start = UtcSecondsOfDay(kStart.day + kStart.seconds / 86400);

  TickFor(3.0);  // the DS2438 is read in the first pass, the DS18B20 once its conversion ends
  const std::int64_t end = UtcSecondsOfDay(DayNumberNow());
  Rows rows = ReadRows(DbPath());
  ASSERT_EQ(rows.size(), 5u);
  for (std::string& row : rows) {
    const std::int64_t time = std::stoll(row.substr(0, row.find('|')));
    EXPECT_GE(time, start);
    EXPECT_LE(time, end);
    row = row.substr(row.find('|') + 1);
  }
  EXPECT_EQ(rows, (Rows{"2|" + kBattery + "|battery|temperature|24.28125|-", "2|" + kBattery + "|battery|vdd|4.98|-",
                        "2|" + kBattery + "|battery|vad|2.31|-", "2|" + kBattery + "|battery|current|2.441|-",
                        "2|" + kKitchen + "|kitchen|temperature|21.5|-"}));
}

TEST_F(HistoryNetwork, ZeroDaysKeepsNothingAndMakesNoFile) {
  AddRegularRow(kKitchen, "kitchen");
  FMain.Timer1.Enabled = true;
  EXPECT_FALSE(history::StartHistory(0));
  Timer1_Timer();
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
  EXPECT_NE(ReadFile("log1.txt").find("21.5,"), std::string::npos);
  EXPECT_TRUE(TakeNotices().empty());
}

// Day numbers of local moments, in a zone with summer time, against their UTC seconds
// worked out by hand.
TEST(DayNumbers, BecomeUtcSecondsThroughTheLocalZone) {
  SetTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    double day;
    std::int64_t utc;
  } cases[] = {
      {46037.5, 1768474800},                 // 2026-01-15 12:00 CET = 11:00 UTC
      {46204.5, 1782900000},                 // 2026-07-01 12:00 CEST = 10:00 UTC
      {46110 + 3.5 / 24, 1774747800},        // 2026-03-29 03:30 CEST, just after the change
      {46369 + 10.0 / 24 + 0.4 / 86400, 1797152400},  // 2026-12-13 10:00:00.4 CET, to the second
  };
  for (const Case& c : cases) EXPECT_EQ(history::EpochOfDayNumber(c.day), c.utc) << c.day;
  SetTimeZone("UTC");
}

}  // namespace
}  // namespace kelvix::testing
