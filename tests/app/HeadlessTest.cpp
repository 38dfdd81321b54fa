// kelvix --headless in virtual time: the same start-up as with the window, polling that
// starts whatever autostart says, status messages and notices printed once each, and a stop
// that ends a regular cycle between two rows and leaves the bus session ended and the
// result log whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Headless.h"
#include "app/HeadlessDemoFixture.h"
#include "app/Options.h"
#include "app/Run.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "feed/ReadingsFeed.h"
#include "sim/Network.h"
#include "ui/DataFolderFixture.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Group method, 750 ms conversion, a regular cycle every 2 s, 10 retries, autostart OFF,
// autoload off, special interval 0.
constexpr const char* kSettingsWithoutAutostart = "1,750,2,10,0,0,0";
// The demo network lists six sensors in the regular list (tree order).
constexpr int kDemoSensors = 6;

int LineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

class Headless : public testing::HeadlessDemoTest {
 protected:
  // Steps until the regular log exists, within a bounded stretch of virtual time.
  bool StepUntilRegularLog(HeadlessRun& run) {
    for (int step = 0; step < 4000; ++step) {
      if (ReadFile("log1.txt") != "<missing>") return true;
      if (!run.Step()) return false;
    }
    return false;
  }

  std::vector<std::string> printed;
  HeadlessRun::Print print = [this](const std::string& line) { printed.push_back(line); };
};

TEST_F(Headless, PollingStartsWithoutAutostartAndTheLogIsWritten) {
  WriteFile("set1.txt", kSettingsWithoutAutostart);
  HeadlessRun run(print);
  ASSERT_TRUE(run.Begin());
  EXPECT_TRUE(FMain.Timer1.Enabled);
  EXPECT_EQ(FMain.Check2.Value, 0);  // autostart stays off in the settings
  const double start = clock.slept();
  ASSERT_TRUE(StepUntilRegularLog(run));
  // The first regular cycle starts with the first tick: a group cycle of six sensors, not
  // minutes of idling.
  EXPECT_LT(clock.slept() - start, 10.0);
  const std::string log = ReadFile("log1.txt");
  EXPECT_EQ(LineCount(log), 1 + kDemoSensors) << log;
  EXPECT_THAT(printed, Contains(HasSubstr("polling")));
  // The window was never a toolkit window, but the model went through Form Load.
  EXPECT_TRUE(FMain.Loaded);

  RequestHeadlessStop();
  EXPECT_FALSE(run.Step());
  EXPECT_FALSE(FMain.Timer1.Enabled);
  const std::int32_t session = MinMod.SessionHandle;
  ASSERT_GT(session, 0);
  run.End();
  EXPECT_NE(adapter->TMSetup(session), 1) << "the bus session is still open";
}

// A run that asks to stop at the first yield of a regular cycle after it has read its
// first row, as a signal arriving between two rows would.
class StopAfterFirstRow : public HeadlessRun {
 public:
  using HeadlessRun::HeadlessRun;
  void DoEvents() override {
    const bool firstRead = !MinMod.RegularTable[5][0].empty();
    const bool lastRead = !MinMod.RegularTable[5][kDemoSensors - 1].empty();
    if (FMain.Label1.Visible && firstRead && !lastRead) RequestHeadlessStop();
    HeadlessRun::DoEvents();
  }
};

TEST_F(Headless, StopMidCycleEndsBetweenRowsWithTheLogWhole) {
  // The single method, whose readings yield between their passes.
  WriteFile("set1.txt", "0,750,2,10,0,0,0");
  StopAfterFirstRow run(print);
  ASSERT_TRUE(run.Begin());
  int steps = 0;
  while (run.Step() && steps < 4000) ++steps;
  ASSERT_TRUE(HeadlessStopRequested());
  const std::string log = ReadFile("log1.txt");
  ASSERT_NE(log, "<missing>");
  EXPECT_EQ(LineCount(log), 1 + kDemoSensors) << log;  // one line a row, whole
  // The first row was read; rows the cycle did not reach stay empty.
  EXPECT_NE(MinMod.RegularTable[5][0], "");
  EXPECT_EQ(MinMod.RegularTable[5][kDemoSensors - 1], "");
  EXPECT_FALSE(FMain.Timer1.Enabled);
  run.End();
  EXPECT_EQ(MinMod.SessionHandle, 0);
}

TEST_F(Headless, WithoutSettingsStartUpDoesNotReachPolling) {
  HeadlessRun run(print);
  EXPECT_FALSE(run.Begin());
  EXPECT_FALSE(FMain.Timer1.Enabled);
  EXPECT_THAT(printed, Contains(HasSubstr("did not reach polling")));
}

TEST_F(Headless, NoticesAndStatusMessagesArePrintedOnceEach) {
  WriteFile("set1.txt", kSettingsWithoutAutostart);
  HeadlessRun run(print);
  ASSERT_TRUE(run.Begin());
  printed.clear();
  PostNotice("MQTT: lost the broker");
  PostNotice("history: disk full");
  run.DoEvents();
  EXPECT_EQ(printed, (std::vector<std::string>{"MQTT: lost the broker", "history: disk full"}));
  EXPECT_EQ(FMain.Label6.Caption, "history: disk full");  // the newest is the status line

  printed.clear();
  FMain.Label6.Caption = "28FF TEMPREAD 2";
  run.DoEvents();
  run.DoEvents();
  FMain.Label6.Caption = "";
  run.DoEvents();
  FMain.Label6.Caption = "28FF TEMPREAD 2";
  run.DoEvents();
  FMain.Label6.Caption = "28FF CRC FAILED 1";
  run.DoEvents();
  EXPECT_EQ(printed, (std::vector<std::string>{"28FF TEMPREAD 2", "28FF CRC FAILED 1"}));
}

// A thermometer unplugged for a dozen cycles: the journal says once that it fails and
// why, and once that it reads again with the count of failed readings, nothing between.
TEST_F(Headless, AFailingSensorIsToldOnceWhenItFailsAndOnceWhenItIsBack) {
  WriteFile("set1.txt", "1,750,1,3,0,0,0");  // group method, a cycle every second, 3 retries
  HeadlessRun run(print);
  ASSERT_TRUE(run.Begin());
  ASSERT_TRUE(StepUntilRegularLog(run));
  const std::string rom = MinMod.RegularTable[2][0];
  const std::string name = MinMod.RegularTable[0][0];
  sim::DeviceId device = -1;
  for (sim::DeviceId d = 0; d < network->DeviceCount(); ++d)
    if (sim::RomText(network->RomOf(d)) == rom) device = d;
  ASSERT_GE(device, 0);
  const auto cycles = [&](int count) {
    for (int cycle = 0; cycle < count; ++cycle) {
      std::filesystem::remove(folder_ / "log1.txt");
      ASSERT_TRUE(StepUntilRegularLog(run));
    }
  };
  cycles(2);
  printed.clear();
  network->Unplug(device);
  cycles(12);
  network->Plug(device);
  cycles(3);
  std::vector<std::string> aboutIt;
  for (const std::string& line : printed)
    if (line.find(rom) != std::string::npos) aboutIt.push_back(line);
  ASSERT_EQ(aboutIt.size(), 2u) << ::testing::PrintToString(printed);
  EXPECT_THAT(aboutIt[0], ::testing::StartsWith("sensor " + rom + " (" + name + ") fails: "));
  EXPECT_GT(aboutIt[0].size(), ("sensor " + rom + " (" + name + ") fails: ").size()) << "the reason is missing";
  EXPECT_EQ(aboutIt[1], "sensor " + rom + " (" + name + ") reads again after 12 failed readings");
  EXPECT_LE(printed.size(), 4u) << ::testing::PrintToString(printed);
}

TEST_F(Headless, ProgramExitsNonZeroWhenNoAdapterAnswers) {
  Options options;
  options.adapter = "none";
  options.dataDir = folder_.string();
  std::string error;
  ASSERT_TRUE(PrepareRun(options, error)) << error;
  EXPECT_EQ(RunHeadless(), 1);
}

}  // namespace
}  // namespace kelvix
