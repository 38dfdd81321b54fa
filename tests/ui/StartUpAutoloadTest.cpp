// A second start with autoload and autostart on a simulated network: the saved outline
// and names come back even for a sensor that has left the bus since, and polling runs on
// the saved lists from the first tick.
#include <gtest/gtest.h>

#include <memory>

#include "bus/Clock.h"
#include "form/convert.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "ui/DataFolderFixture.h"

namespace kelvix {
namespace {

class StartUpAutoload : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    SetDecimalSeparator('.');
    clock.Set(LocalTime{46000, 10 * 3600.0});
    InstallClock(&clock);
    network = std::make_unique<sim::Network>(clock);
    coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x11));
    onLine = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x21));
    onMain = network->AddDS18B20(network->MainOf(coupler), sim::MakeRom(0x28, 0x22));
    onAux = network->AddDS2438(network->AuxOf(coupler), sim::MakeRom(0x26, 0x23));
    network->SetTemperature(onLine, 21.5);
    network->SetTemperature(onMain, -3.25);
    network->SetTemperature(onAux, 30.0);
    network->SetVoltages(onAux, 5.0, 2.5);
    adapter = std::make_unique<sim::SimAdapter>(*network);
    InstallAdapter(adapter.get());
  }
  void TearDown() override {
    DataFolderTest::TearDown();
    InstallClock(nullptr);
  }

  // The operator's first session: lists from the tree, one renamed row, the DS2438 moved
  // to the special list, saved; autostart and autoload checked.
  void FirstSession() {
    StartUp();
    Command2_Click();
    ASSERT_EQ(MinMod.RegularCount, 3);
    // List items count from 1, as the operator sees them.
    ListView1_ItemClick(2);
    ListView1_AfterLabelEdit("Boiler");
    ListView1_ItemClick(3);
    UpDown3_DownClick();
    ASSERT_EQ(MinMod.RegularCount, 2);
    ASSERT_EQ(MinMod.SpecialCount, 1);
    Command4_Click();
    SetValue(FMain.Check2, 1);
    SetValue(FMain.Check3, 1);
  }

  std::string Rom(sim::DeviceId device) const { return sim::RomText(network->RomOf(device)); }

  VirtualClock clock;
  std::unique_ptr<sim::Network> network;
  std::unique_ptr<sim::SimAdapter> adapter;
  sim::DeviceId coupler = 0, onLine = 0, onMain = 0, onAux = 0;
};

TEST_F(StartUpAutoload, SavedListsAndTreeComeBackAndPollingResumes) {
  FirstSession();
  const std::string lists = ReadFile("set2.txt");
  const std::string regularRow1 = MinMod.RegularTable[2][1];
  ASSERT_NE(ReadFile("set1.txt").find(",1,1,"), std::string::npos) << ReadFile("set1.txt");

  // The program is closed; the sensor on Main is taken off the bus before the next start.
  ResetSharedState();
  InstallWindowHost(&host);
  network->Unplug(onMain);
  StartUp();

  EXPECT_EQ(FMain.Command3.Caption, "Stop");
  EXPECT_TRUE(FMain.Timer1.Enabled);
  ASSERT_EQ(MinMod.RegularCount, 2);
  ASSERT_EQ(MinMod.SpecialCount, 1);
  EXPECT_EQ(MinMod.RegularTable[2][1], regularRow1);
  EXPECT_EQ(MinMod.RegularTable[0][1], "Boiler");
  EXPECT_EQ(MinMod.SpecialTable[2][0], Rom(onAux));
  // The tree is the saved outline, so the unplugged sensor keeps its node and its name.
  const int boiler = FMain.TreeView1.IndexOfKey(MinMod.RegularTable[2][1]);
  ASSERT_GT(boiler, 0);
  EXPECT_EQ(FMain.TreeView1.Node(boiler).Text, "Boiler");
  // Nothing was rewritten by the start itself.
  EXPECT_EQ(ReadFile("set2.txt"), lists);

  // The first tick polls at once: the sensor still on the bus reads, the one taken off
  // says so, and the special row starts its conversion.
  Timer1_Timer();
  const int lineRow = MinMod.RegularTable[2][0] == Rom(onLine) ? 0 : 1;
  EXPECT_EQ(MinMod.RegularTable[5][lineRow], "21.5");
  EXPECT_EQ(MinMod.RegularTable[5][1 - lineRow], "Err");
  const std::string log = ReadFile("log1.txt");
  EXPECT_NE(log.find("21.5,,,,,,"), std::string::npos) << log;
  EXPECT_NE(log.find("Err,,,,,,"), std::string::npos) << log;

  // The special row is read on a later tick, once its conversion has had its time.
  for (int tick = 0; tick < 40 && MinMod.SpecialTable[5][0].empty(); ++tick) {
    clock.Advance(0.05);
    Timer1_Timer();
  }
  EXPECT_EQ(MinMod.SpecialTable[5][0], "30");
  EXPECT_EQ(ReadFile("log2.txt").substr(0, 9), "30,5,2.5,") << ReadFile("log2.txt");
}

// The adapter lost in mid-session: both rescans fail and keep the network on screen, Save
// writes that network, and the next start with autoload brings all of it back.
TEST_F(StartUpAutoload, AFailedRescanNeverReachesTheSavedNetwork) {
  FirstSession();
  const std::string lists = ReadFile("set2.txt");
  network->faults().adapterAbsent = true;
  for (auto command : {&Command7_Click, &Command6_Click}) {
    command();
    EXPECT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started");
    EXPECT_EQ(FMain.TreeView1.Count(), 7);
  }
  Command4_Click();
  EXPECT_EQ(ReadFile("set2.txt"), lists) << "the outline and lists saved are the ones on screen";

  ResetSharedState();
  InstallWindowHost(&host);
  network->faults().adapterAbsent = false;
  StartUp();
  EXPECT_EQ(FMain.TreeView1.Count(), 7);
  Timer1_Timer();
  for (int row = 0; row < MinMod.RegularCount; ++row)
    EXPECT_NE(MinMod.RegularTable[5][static_cast<std::size_t>(row)], "Err") << row;
}

// An unattended monitor whose adapter answers late: the saved settings are kept, the
// saved lists and outline come back, polling starts with rows reading "Err", and once
// the adapter answers the readings return by themselves.
TEST_F(StartUpAutoload, AStartWithoutTheAdapterComesBackWhenItAnswers) {
  FirstSession();
  SetText(FMain.Text1, "750");
  SetText(FMain.Text2, "2");
  SetText(FMain.Text3, "20");
  SetText(FMain.Text4, "3");
  const std::string settings = ReadFile("set1.txt");
  ASSERT_EQ(settings, "0,750,2,20,1,1,3\r\n");
  const std::string lists = ReadFile("set2.txt");

  ResetSharedState();
  InstallWindowHost(&host);
  network->faults().adapterAbsent = true;
  StartUp();
  EXPECT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started");
  EXPECT_EQ(FMain.Text1.Text, "750");
  EXPECT_EQ(FMain.Text3.Text, "20");
  EXPECT_EQ(MinMod.RetryLimit, 20) << "the bound follows the field";
  EXPECT_EQ(ReadFile("set1.txt"), settings);
  EXPECT_EQ(FMain.TreeView1.Count(), 7) << "the saved outline";
  EXPECT_TRUE(FMain.Timer1.Enabled);

  Timer1_Timer();
  ASSERT_EQ(MinMod.RegularCount, 2);
  for (int row = 0; row < 2; ++row) EXPECT_EQ(MinMod.RegularTable[5][static_cast<std::size_t>(row)], "Err");
  EXPECT_NE(ReadFile("log1.txt").find("Err,,,,,,"), std::string::npos);

  // The adapter answers; within a few polling intervals the rows read again.
  network->faults().adapterAbsent = false;
  const int lineRow = MinMod.RegularTable[2][0] == Rom(onLine) ? 0 : 1;
  for (int tick = 0; tick < 400 && MinMod.RegularTable[5][static_cast<std::size_t>(lineRow)] != "21.5"; ++tick) {
    clock.Advance(0.05);
    Timer1_Timer();
  }
  EXPECT_EQ(MinMod.RegularTable[5][static_cast<std::size_t>(lineRow)], "21.5");
  EXPECT_EQ(MinMod.RegularTable[5][static_cast<std::size_t>(1 - lineRow)], "-3.25");
  EXPECT_EQ(ReadFile("set2.txt"), lists);

  // One click changes one setting, and only that one.
  SetValue(FMain.Check1, 1);
  EXPECT_EQ(ReadFile("set1.txt"), "1,750,2,20,1,1,3\r\n");
}

// Without autoload there is no network to list: the settings are still read and kept,
// but nothing is listed or polled, so the regular log is not rewritten empty.
TEST_F(StartUpAutoload, AStartWithoutTheAdapterOrAutoloadKeepsTheSettingsAndPollsNothing) {
  WriteFile("set1.txt", "1,750,2,20,1,0,3\r\n");
  WriteFile("log1.txt", "46000\r\n21.5,,,,,,\r\n");
  network->faults().adapterAbsent = true;
  StartUp();
  EXPECT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started");
  EXPECT_EQ(MinMod.RetryLimit, 20);
  EXPECT_EQ(FMain.Text2.Text, "2");
  EXPECT_EQ(MinMod.RegularCount, 0);
  EXPECT_FALSE(FMain.Timer1.Enabled);
  SetValue(FMain.Check1, 0);
  EXPECT_EQ(ReadFile("set1.txt"), "0,750,2,20,1,0,3\r\n");
  EXPECT_EQ(ReadFile("log1.txt"), "46000\r\n21.5,,,,,,\r\n");
  ::testing::internal::CaptureStderr();
  Command4_Click();  // the outline is empty: nothing may replace a saved lists file
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile("set2.txt"), "<missing>");
}

}  // namespace
}  // namespace kelvix
