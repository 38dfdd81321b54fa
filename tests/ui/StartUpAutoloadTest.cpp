// A second start with autoload and autostart on a simulated network: the saved outline
// and names come back even for a sensor that has left the bus since, and polling runs on
// the saved lists from the first tick.
#include <gtest/gtest.h>

#include <memory>

#include "bus/Clock.h"
#include "sim/Network.h"
#include "ui/DataFolderFixture.h"
#include "form/convert.h"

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

}  // namespace
}  // namespace kelvix
