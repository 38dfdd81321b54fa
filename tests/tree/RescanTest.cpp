// The rescan commands and the node click, as the operator uses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/BusFixture.h"
#include "network/StartUp.h"
#include "tree/TreeWork.h"

namespace kelvix::testing {
namespace {

class Rescan : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    coupler = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x10));
    main = network.AddDS18B20(network.MainOf(coupler), net::MakeRom(0x28, 0x20));
    aux = network.AddDS18B20(network.AuxOf(coupler), net::MakeRom(0x28, 0x30));
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (int i = 1; i <= FMain.TreeView1.Count(); ++i) keys.push_back(FMain.TreeView1.Node(i).Key);
    return keys;
  }
  net::DeviceId coupler = 0, main = 0, aux = 0;
};

TEST_F(Rescan, BothCommandsRediscoverAndRebuildTheTree) {
  for (auto command : {&Command6_Click, &Command7_Click}) {
    ResetSharedState();
    MinMod.MaxDevices = 100;
    MinMod.RetryLimit = 10;
    MinMod.StatusText = "0";
    MinMod.AllCount = 50;  // left from an earlier discovery
    command();
    const std::string C = Text(coupler);
    EXPECT_THAT(Keys(), ::testing::ElementsAre("ROOT", C, "Main " + C, Text(main), "Aux " + C, Text(aux)));
    EXPECT_EQ(FMain.TreeView1.Node(4).Tag, "55" + C + "A5");
    EXPECT_EQ(FMain.TreeView1.Node(6).Tag, "55" + C + "33FFFFFF");
    EXPECT_EQ(MinMod.AllCount, 3) << "counted from zero again";
    EXPECT_EQ(FMain.Label6.Caption, "0");
  }
  EXPECT_EQ(adapter.endSessions, 2);
}

TEST_F(Rescan, Command6EmptiesTheSpecialList) {
  MinMod.SpecialCount = 4;
  Command6_Click();
  EXPECT_EQ(MinMod.SpecialCount, 0);
}

// A failed rescan keeps the outline with the tree it was shown as: what Save writes and
// what the next autoload brings back is the network the operator sees.
TEST_F(Rescan, WithTheAdapterGoneTheOldTreeAndOutlineStay) {
  Command7_Click();
  const auto before = Keys();
  const auto outline = Outline();
  ASSERT_EQ(before.size(), 6u);
  network.faults().adapterAbsent = true;

  for (auto command : {&Command6_Click, &Command7_Click}) {
    MinMod.SpecialCount = 2;
    command();
    EXPECT_EQ(Keys(), before);
    EXPECT_EQ(Outline(), outline);
    EXPECT_EQ(MinMod.TopologyTable[2][1], "") << "the scratch row stays empty";
    EXPECT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started")
        << "both rescans say why they failed";
    EXPECT_EQ(MinMod.SpecialCount, 2);
  }

  // The adapter back: a rescan that succeeds no longer shows the old failure.
  network.faults().adapterAbsent = false;
  Command7_Click();
  EXPECT_EQ(FMain.Label6.Caption, "0");
  EXPECT_EQ(Keys(), before);
}

// A discovery that fails part-way (here the second coupler branch's search) leaves no
// half-built outline behind either.
TEST_F(Rescan, ADiscoveryThatFailsPartWayLeavesTheOutlineWhole) {
  Command6_Click();
  const auto outline = Outline();
  ASSERT_EQ(outline.size(), 6u);
  MinMod.RetryLimit = 0;  // two searches a branch
  // The session start's first search, the line's search and the Main branch's search
  // succeed; every search after them finds nothing.
  const int firsts = adapter.firsts;
  for (int call = firsts + 4; call < firsts + 20; ++call) adapter.failFirsts.insert(call);
  Command6_Click();
  EXPECT_EQ(FMain.Label6.Caption, "NSEARCHERR 0: the branch search kept failing");
  EXPECT_EQ(Outline(), outline);
}

TEST_F(Rescan, StaleRowsOfALargerTableNeverReachTheNewOutline) {
  // As after loading a small outline over a larger one: cells beyond the used rows.
  MinMod.TopologyTable[0][1] = "ROOT";
  MinMod.TopologyTable[1][1] = "1";
  MinMod.TopologyTable[1][2] = "2800000000000099";
  for (int r = 3; r < 40; ++r) MinMod.TopologyTable[2][static_cast<std::size_t>(r)] = "stale";
  Command7_Click();
  for (int r = 2; r < kTopologyRows; ++r)
    EXPECT_NE(MinMod.TopologyTable[2][static_cast<std::size_t>(r)], "stale") << r;
  EXPECT_EQ(FMain.TreeView1.Count(), 6);
}

TEST_F(Rescan, RefusedWhileAPollingCycleLetsEventsRun) {
  Command7_Click();
  const auto before = Keys();
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 0x40));
  const int sessions = adapter.sessionStarts;

  FMain.InTick = true;  // the operator clicks while the cycle waits on the bus
  for (auto command : {&Command6_Click, &Command7_Click}) {
    command();
    EXPECT_EQ(Keys(), before);
    EXPECT_THAT(FMain.Label6.Caption, ::testing::HasSubstr("refused"));
  }
  EXPECT_EQ(adapter.sessionStarts, sessions) << "the session the cycle uses stays open";
  EXPECT_EQ(adapter.endSessions, 1);

  FMain.InTick = false;
  Command7_Click();
  EXPECT_EQ(FMain.TreeView1.Count(), 7);
}

TEST_F(Rescan, TreeOnlyRescanNamesListedNodesAndMarksRowsOfUnpluggedSensors) {
  MinMod.FamilyCodes[0] = "28";
  MinMod.FamilyCodes[1] = "10";
  MinMod.FamilyCodes[2] = "26";
  Command7_Click();
  Command2_Click();
  ASSERT_EQ(MinMod.RegularCount, 2);
  auto& t = MinMod.RegularTable;
  const std::size_t mainRow = t[2][0] == Text(main) ? 0 : 1, auxRow = 1 - mainRow;
  ASSERT_EQ(t[2][auxRow], Text(aux));
  t[0][mainRow] = "Boiler";
  t[0][auxRow] = "Cellar";
  for (std::size_t row : {mainRow, auxRow}) t[5][row] = "21.5";
  network.Unplug(aux);

  Command7_Click();

  EXPECT_EQ(FMain.TreeView1.IndexOfKey(Text(aux)), 0);
  EXPECT_EQ(FMain.TreeView1.Node(FMain.TreeView1.IndexOfKey(Text(main))).Text, "Boiler");
  ASSERT_EQ(MinMod.RegularCount, 2);
  EXPECT_EQ(t[0][auxRow], "Cellar");
  for (std::size_t column = 5; column <= 10; ++column) EXPECT_EQ(t[column][auxRow], "NO!") << column;
  EXPECT_EQ(t[5][mainRow], "21.5");
  EXPECT_EQ(t[6][mainRow], "");
}

TEST_F(Rescan, NodeClickShowsTheKey) {
  Command7_Click();
  TreeView1_NodeClick(4);
  EXPECT_EQ(FMain.Label6.Caption, Text(main));
  TreeView1_NodeClick(3);
  EXPECT_EQ(FMain.Label6.Caption, "Main " + Text(coupler));
  TreeView1_NodeClick(0);  // nothing there: the label stays
  EXPECT_EQ(FMain.Label6.Caption, "Main " + Text(coupler));
}

}  // namespace
}  // namespace kelvix::testing
