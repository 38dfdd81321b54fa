// The special pass inside the polling tick: the midnight re-stamp, with and without
// regular polling, and a pass that fails into the tick's error path. The rows' devices
// are not reachable here (no adapter), so only the tick itself changes their stamps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "ui/FMain.h"

using namespace kelvix;
namespace fs = std::filesystem;

namespace {

class SpecialTick : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    InstallAdapter(nullptr);
    clock_.Set(LocalTime{46000, 86395.0});
    InstallClock(&clock_);
    InstallWindowHost(&host_);
    folder_ = fs::temp_directory_path() /
              ("kelvix-special-tick-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SetDataFolder(folder_.string());
    FMain.Check1.Value = 1;
    FMain.Text1.Text = "1000";
    FMain.Text4.Text = "5";
    FMain.Timer1.Enabled = true;
    MinMod.RetryLimit = 3;
    // One special row whose stamps are from the evening: read at 23:59:50.
    MinMod.SpecialCount = 1;
    MinMod.SpecialTable[2][0] = "28139BBB0B00001F";
    MinMod.SpecialTable[5][0] = "21.5";
    MinMod.SpecialTable[11][0] = "1";
    MinMod.SpecialTable[12][0] = "86390.5";
    MinMod.SpecialTable[13][0] = "23:59:50";
  }
  void TearDown() override {
    InstallClock(nullptr);
    InstallWindowHost(nullptr);
    fs::remove_all(folder_);
  }
  void TickUntil(std::int32_t day, double seconds) {
    while (clock_.Now().day < day || (clock_.Now().day == day && clock_.Now().seconds < seconds)) {
      Timer1_Timer();
      clock_.Advance(0.05);
    }
  }
  std::string Timer() const { return MinMod.SpecialTable[12][0]; }
  std::string Time() const { return MinMod.SpecialTable[13][0]; }

  VirtualClock clock_;
  ScriptedHost host_;
  fs::path folder_;
};

TEST_F(SpecialTick, FirstTickOfTheDayReStampsTheSpecialRows) {
  struct Case {
    const char* name;
    const char* text2;
    double lastPollTime;
  };
  const Case cases[] = {
      {"no regular polling yet", "", 0.0},
      {"regular polling, last cycle before midnight", "30", 86390.0},
      {"regular polling switched off since the morning", "", 36000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    FMain.Text2.Text = c.text2;
    FMain.LastPollTime = c.lastPollTime;
    TickUntil(46000, 86399.99);
    EXPECT_EQ(Time(), "23:59:50");  // nothing before midnight
    EXPECT_EQ(Timer(), "86390.5");
    TickUntil(46001, 0.06);  // the first tick of the new day
    EXPECT_EQ(Time(), "00:00:00");
    const std::string stamped = Timer();
    EXPECT_LT(*ParseDecimal(stamped), 0.05);
    if (c.lastPollTime > 86000) {
      EXPECT_LT(FMain.LastPollTime, 0.05);  // its own rule stays
    }
    TickUntil(46001, 3.0);
    EXPECT_EQ(Timer(), stamped);  // once a day only
    EXPECT_EQ(Time(), "00:00:00");
    TearDown();
  }
}

TEST_F(SpecialTick, PollingStartedOnALaterDayReStampsAtItsFirstTickOnly) {
  FMain.Text2.Text = "";
  Timer1_Timer();  // the very first tick has no earlier day to compare with
  EXPECT_EQ(Time(), "23:59:50");
  Command3_Click();  // Stop; Start again the next morning
  clock_.Set(LocalTime{46001, 8 * 3600.0});
  Command3_Click();
  Timer1_Timer();
  EXPECT_EQ(Time(), "08:00:00");
  EXPECT_EQ(Timer(), "28800");
  MinMod.SpecialTable[13][0] = "07:00:00";
  clock_.Advance(0.05);
  Timer1_Timer();
  EXPECT_EQ(Time(), "07:00:00");
}

TEST_F(SpecialTick, SecondFailureInThePassTakesTheTicksErrorPath) {
  FMain.Text2.Text = "0";
  MinMod.SpecialCount = 2;
  MinMod.SpecialTable[2][1] = "2600000001020317";
  MinMod.SpecialTable[13][0] = "not a time";
  MinMod.SpecialTable[13][1] = "99:99:99";
  MinMod.StatusText = "from before";
  const auto revision = FMain.ListView1.Revision;
  FMain.Label6.Caption = "shown";
  Timer1_Timer();
  // The reason, not the emptied StatusText; and no regular cycle ran, so the regular
  // list is not rebuilt.
  EXPECT_EQ(FMain.Label6.Caption, "\"99:99:99\" is not a time of day");
  EXPECT_EQ(FMain.ListView1.Revision, revision);
  EXPECT_EQ(FMain.LastPollTime, 0.0);  // no regular cycle in that tick
  EXPECT_FALSE(fs::exists(folder_ / "log1.txt"));

  MinMod.SpecialTable[13][1] = "";  // one failure alone is absorbed: the regular cycle runs
  Timer1_Timer();
  EXPECT_GT(FMain.LastPollTime, 0.0);
  EXPECT_TRUE(fs::exists(folder_ / "log1.txt"));
}

}  // namespace
