// The polling tick in virtual time: when a regular cycle starts, what the window shows,
// and what happens when the log cannot be written. The regular list is empty and the
// group method is on, so each cycle is exactly one conversion wait (1 s) long.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "ui/FMain.h"

using namespace kelvix;
namespace fs = std::filesystem;

namespace {

constexpr double kTenOClock = 10 * 3600.0;

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    folder = fs::temp_directory_path() /
             ("kelvix-timer-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    SetDataFolder(folder.string());
    clock.Set({46000, kTenOClock});
    InstallClock(&clock);
    InstallWindowHost(&host);
    FMain.Check1.Value = 1;  // group method: one wait per cycle even for an empty list
    FMain.Text1.Text = "1000";
    FMain.Text2.Text = "5";
    FMain.Timer1.Enabled = true;
  }
  void TearDown() override {
    InstallClock(nullptr);
    InstallWindowHost(nullptr);
    SetDecimalSeparator('.');
    fs::remove_all(folder);
  }
  bool LogWritten() const { return fs::exists(folder / "log1.txt"); }
  // Ticks every 50 ms for the given time; returns the clock times at which cycles started.
  std::vector<double> TickFor(double seconds) {
    std::vector<double> starts;
    const double end = clock.Now().seconds + seconds;
    while (clock.Now().seconds < end) {
      const double before = FMain.LastPollTime;
      const double now = clock.Now().seconds;
      Timer1_Timer();
      if (FMain.LastPollTime != before) starts.push_back(now);
      clock.Advance(0.05);
    }
    return starts;
  }
  fs::path folder;
  VirtualClock clock;
  ScriptedHost host;
};

TEST_F(Timer, FirstTickPollsAtOnceAndTheIntervalRunsFromEndToStart) {
  FMain.Label6.Caption = "old message";
  Timer1_Timer();
  EXPECT_EQ(FMain.LastPollTime, kTenOClock + 1.0);  // the end of the cycle
  EXPECT_TRUE(LogWritten());
  EXPECT_FALSE(FMain.Label1.Visible);
  EXPECT_EQ(FMain.Label6.Caption, "");
  EXPECT_EQ(FMain.Label3.Caption, "10:00:00");
  EXPECT_EQ(host.doEventsCalls, 2);  // before and after the cycle
  const auto starts = TickFor(12.0);
  ASSERT_EQ(starts.size(), 2u);
  // Next start: the first tick more than 5 s after the end at 10:00:01.
  EXPECT_GT(starts[0], kTenOClock + 6.0);
  EXPECT_LE(starts[0], kTenOClock + 6.05 + 1e-6);
  EXPECT_GT(starts[1], kTenOClock + 12.0);
}

TEST_F(Timer, IntervalZeroPollsOnEveryTick) {
  FMain.Text2.Text = "0";
  for (int tick = 1; tick <= 3; ++tick) {
    const double before = FMain.LastPollTime;
    Timer1_Timer();
    EXPECT_GT(FMain.LastPollTime, before);
    clock.Advance(0.05);
  }
}

TEST_F(Timer, EmptyIntervalNeverPollsButTheTickStillRuns) {
  FMain.Text2.Text = "";
  EXPECT_TRUE(TickFor(20.0).empty());
  EXPECT_FALSE(LogWritten());
  EXPECT_EQ(FMain.Label5.Caption, "0.00000");
  EXPECT_EQ(FMain.Label3.Caption, "10:00:19");
  SetDecimalSeparator(',');
  Timer1_Timer();
  EXPECT_EQ(FMain.Label5.Caption, "0,00000");
}

// An interval that is no whole number 0..32767 (pasted, or typed too large) stops regular
// polling: the status line says why, the terminal is told once, and the list, which no
// cycle changed, is not rebuilt on every tick (so editing it still works).
TEST_F(Timer, AnIntervalOutOfRangeSaysWhyOnceAndLeavesTheListAlone) {
  for (const std::string interval : {"40000", "5s", "-1", "32768"}) {
    SCOPED_TRACE(interval);
    FMain.Text2.Text = interval;
    FMain.Label6.Caption = "old message";
    const auto revision = FMain.ListView1.Revision;
    ::testing::internal::CaptureStderr();
    for (int tick = 0; tick < 20; ++tick) {
      Timer1_Timer();
      clock.Advance(0.05);
    }
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(LogWritten());
    EXPECT_EQ(FMain.LastPollTime, 0.0);
    EXPECT_THAT(FMain.Label6.Caption, ::testing::HasSubstr("polling interval"));
    EXPECT_THAT(FMain.Label6.Caption, ::testing::HasSubstr(interval));
    EXPECT_EQ(FMain.ListView1.Revision, revision);
    std::size_t lines = 0;
    for (char c : told) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << told;
  }
  // Corrected, polling starts at the next tick.
  FMain.Text2.Text = "5";
  Timer1_Timer();
  EXPECT_TRUE(LogWritten());
}

TEST_F(Timer, AnUnwritableLogKeepsTheIndicatorAndPollsAgainAtOnce) {
  SetDataFolder((folder / "missing").string());
  Timer1_Timer();
  EXPECT_TRUE(FMain.Label1.Visible);
  EXPECT_EQ(FMain.LastPollTime, 0.0);
  Timer1_Timer();
  Timer1_Timer();
  EXPECT_EQ(FMain.LastPollTime, 0.0);
  EXPECT_DOUBLE_EQ(clock.slept(), 3.0);  // every tick ran a one-second cycle
  SetDataFolder(folder.string());
  Timer1_Timer();
  EXPECT_FALSE(FMain.Label1.Visible);
  EXPECT_TRUE(LogWritten());
}

TEST_F(Timer, NoTickStartsInsideAnother) {
  int nested = 0;
  host.onDoEvents = [&](int) {
    EXPECT_TRUE(FMain.InTick);
    Timer1_Timer();  // the window delivers a tick that fell due meanwhile
    ++nested;
  };
  Timer1_Timer();
  EXPECT_EQ(nested, 2);
  EXPECT_DOUBLE_EQ(clock.slept(), 1.0);  // one cycle only
  EXPECT_FALSE(FMain.InTick);
}

TEST_F(Timer, MidnightResetsTheLastPollTime) {
  clock.Set({46000, 86398.0});
  FMain.LastPollTime = 86398.0;  // a cycle ended at 23:59:58
  EXPECT_TRUE(TickFor(1.9).empty());
  clock.Set({46001, 0.05});
  Timer1_Timer();
  EXPECT_EQ(FMain.LastPollTime, 0.05);  // no cycle, only the reset
  EXPECT_FALSE(LogWritten());
  const auto starts = TickFor(6.0);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GT(starts[0], 5.05);
}

TEST_F(Timer, StoppedPollingStillFinishesTheTick) {
  host.onDoEvents = [](int call) {
    if (call == 1) Command3_Click();  // Stop, as the cycle starts
  };
  Timer1_Timer();
  EXPECT_FALSE(FMain.Timer1.Enabled);
  EXPECT_TRUE(LogWritten());
  EXPECT_EQ(FMain.LastPollTime, kTenOClock + 1.0);
  EXPECT_FALSE(FMain.Label1.Visible);
}

}  // namespace
