// What the status line and the terminal say after each failure and each later success,
// on a simulated network: no failure may look like success, and no old failure may stay
// on screen over a good result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "bus/Clock.h"
#include "bus/FaultyAdapter.h"
#include "form/convert.h"
#include "lists/LoadSave.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "ui/DataFolderFixture.h"

namespace kelvix {
namespace {

using ::testing::HasSubstr;

class StatusLine : public testing::DataFolderTest {
 public:
  void SetUp() override {
    DataFolderTest::SetUp();
    SetDecimalSeparator('.');
    clock.Set(LocalTime{46000, 10 * 3600.0});
    InstallClock(&clock);
    network = std::make_unique<sim::Network>(clock);
    coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x11));
    network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x21));
    network->AddDS18B20(network->MainOf(coupler), sim::MakeRom(0x28, 0x22));
    simAdapter = std::make_unique<sim::SimAdapter>(*network);
    faulty = std::make_unique<testing::FaultyAdapter>(*simAdapter);
    InstallAdapter(faulty.get());
    WriteFile("set1.txt", "0,1000,5,10,0,0,0\r\n");
  }
  using DataFolderTest::WriteFile;
  void TearDown() override {
    DataFolderTest::TearDown();
    InstallClock(nullptr);
  }
  // Devices enough to pass a limit: on the adapter's line, or behind the coupler.
  void AddThermometers(int count, bool behindCoupler) {
    for (int i = 0; i < count; ++i)
      network->AddDS18B20(behindCoupler ? network->AuxOf(coupler) : network->Line(),
                          sim::MakeRom(0x28, 0x1000 + static_cast<std::uint64_t>(i) * 31));
  }

  VirtualClock clock;
  std::unique_ptr<sim::Network> network;
  std::unique_ptr<sim::SimAdapter> simAdapter;
  std::unique_ptr<testing::FaultyAdapter> faulty;
  sim::DeviceId coupler = 0;
};

struct Case {
  const char* name;
  std::function<void(StatusLine&)> arrange;  // after a clean start-up
  std::function<void()> act;
  std::string shown;  // a part of the status line
  std::string told;   // a part of what the terminal gets
};

TEST_F(StatusLine, EveryFailureSaysWhyOnScreenAndOnTheTerminal) {
  const Case cases[] = {
      {"rescan, adapter gone", [](StatusLine& t) { t.network->faults().adapterAbsent = true; }, Command6_Click,
       "INITERR 1", "rescan failed"},
      {"tree rescan, adapter gone", [](StatusLine& t) { t.network->faults().adapterAbsent = true; }, Command7_Click,
       "INITERR 1", "tree rescan failed"},
      {"rescan, more devices than a discovery holds", [](StatusLine& t) { t.AddThermometers(100, true); },
       Command6_Click, "more than 101 devices", "more than 101 devices"},
      {"rescan, couplers that never confirm", [](StatusLine& t) { t.faulty->blocksVanish = true; }, Command7_Click,
       " OPENALL 10", "all lines off not confirmed"},
      {"rescan, more than 100 devices on one line (a success)", [](StatusLine& t) { t.AddThermometers(100, false); },
       Command6_Click, "only the first 100 are listed", "only the first 100 are listed"},
      {"load, no lists file", [](StatusLine&) {}, Command5_Click, "set2.txt", "set2.txt"},
      {"load, a broken lists file", [](StatusLine& t) { t.WriteFile("set2.txt", "x,\r\n"); }, Command5_Click,
       "is not a number", "is not a number"},
      {"save, an outline a failed start left empty",
       [](StatusLine&) { MinMod.TopologyTable[1][1].clear(); }, Command4_Click, "not saved", "not saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSharedState();
    InstallWindowHost(&host);
    TearDown();
    SetUp();
    StartUp();
    ASSERT_EQ(FMain.Label6.Caption, "0");
    c.arrange(*this);
    ::testing::internal::CaptureStderr();
    c.act();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(FMain.Label6.Caption, HasSubstr(c.shown));
    EXPECT_THAT(told, HasSubstr("kelvix: "));
    EXPECT_THAT(told, HasSubstr(c.told));
  }
}

// A start-up whose discovery fails says why, whatever failed.
TEST_F(StatusLine, AFailedStartUpDiscoverySaysWhy) {
  struct StartCase {
    const char* name;
    std::function<void(StatusLine&)> arrange;
    std::string shown;
  };
  const StartCase cases[] = {
      {"adapter gone", [](StatusLine& t) { t.network->faults().adapterAbsent = true; }, "INITERR 1"},
      {"couplers that never confirm", [](StatusLine& t) { t.faulty->blocksVanish = true; }, " OPENALL 10"},
      {"more devices than a discovery holds", [](StatusLine& t) { t.AddThermometers(100, true); },
       "more than 101 devices"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ResetSharedState();
    InstallWindowHost(&host);
    c.arrange(*this);
    ::testing::internal::CaptureStderr();
    StartUp();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(FMain.Label6.Caption, HasSubstr(c.shown));
    EXPECT_THAT(told, HasSubstr("kelvix: discovery failed"));
    EXPECT_EQ(FMain.Text3.Text, "10") << "the settings are read all the same";
  }
}

// Each success after a failure replaces the failure's message.
TEST_F(StatusLine, ASuccessReplacesTheFailureBeforeIt) {
  StartUp();
  network->faults().adapterAbsent = true;
  Command6_Click();
  ASSERT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started");
  network->faults().adapterAbsent = false;
  Command6_Click();
  EXPECT_EQ(FMain.Label6.Caption, "0") << "a clean rescan after a failed one";

  network->faults().adapterAbsent = true;
  Command7_Click();
  ASSERT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started");
  network->faults().adapterAbsent = false;
  Command7_Click();
  EXPECT_EQ(FMain.Label6.Caption, "0");

  ::testing::internal::CaptureStderr();
  Command5_Click();  // no lists file yet
  ::testing::internal::GetCapturedStderr();
  ASSERT_THAT(FMain.Label6.Caption, HasSubstr("set2.txt"));
  Command4_Click();
  Command5_Click();
  EXPECT_EQ(FMain.Label6.Caption, "") << "a good load after a failed one";
}

// A settings file that cannot be applied at start-up is shown, not only told.
TEST_F(StatusLine, ABadSettingsFileAtStartUpIsShown) {
  for (const std::string line : {"0,1000,5,100,0,0", "0,1000,5,-3,0,0,0", "7,1000,5,100,0,0,0"}) {
    SCOPED_TRACE(line);
    ResetSharedState();
    InstallWindowHost(&host);
    WriteFile("set1.txt", line + "\r\n");
    ::testing::internal::CaptureStderr();
    StartUp();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(FMain.Label6.Caption, HasSubstr("set1.txt"));
    EXPECT_THAT(told, HasSubstr("set1.txt"));
  }
  // A negative retry count is refused before it reaches the window or the bound.
  EXPECT_EQ(MinMod.RetryLimit, 10);
}

// A rescan clicked while a regular cycle lets window events run is refused, and the
// refusal stays on screen for the rest of the cycle: the window repaints at the cycle's
// next yields, and each of them must still show it.
TEST_F(StatusLine, ARefusedRescanStaysReadableWhileTheCycleRuns) {
  StartUp();
  std::vector<std::string> seen;
  host.onDoEvents = [&](int call) {
    if (call == 1) Command6_Click();
    else seen.push_back(FMain.Label6.Caption);
  };
  Command3_Click();
  Timer1_Timer();
  ASSERT_GE(seen.size(), 2u);
  for (const std::string& caption : seen) EXPECT_THAT(caption, HasSubstr("Rescan refused"));
  EXPECT_THAT(FMain.Label6.Caption, HasSubstr("Rescan refused"));
}

}  // namespace
}  // namespace kelvix
