// Adding tree nodes to the regular list, filling it from the tree, and the save command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bus/MinMod.h"
#include "lists/ListKit.h"
#include "lists/Files.h"
#include "ui/FMain.h"

using namespace kelvix;
using namespace kelvix::testing;

namespace {

// A third key of the DS18B20 family, placed on the Aux branch so that the tree holds sensors on
// the line, under Main and under Aux.
const std::string kS3 = "2800000077665544";

class EditingAdd : public kelvix::testing::ListedFamilies {
 protected:
  void SetUp() override {
    ListedFamilies::SetUp();
    TreeView& tree = FMain.TreeView1;
    // The trailing numbers are the 1-based tree indexes that the tests select by; note that Main
    // lists kS2 before kS1.
    tree.Add("", "ROOT", "ROOT");                    // 1
    tree.Add("ROOT", kT, "Ain 0");                   // 2
    tree.Add("ROOT", kCoupler, "Coup 0");            // 3
    tree.Add(kCoupler, "Main " + kCoupler, "Main");  // 4
    tree.Add("Main " + kCoupler, kS2, "Temp S 1");   // 5
    tree.Add("Main " + kCoupler, kS1, "Temp 0");     // 6
    tree.Add(kCoupler, "Aux " + kCoupler, "Aux");    // 7
    tree.Add("Aux " + kCoupler, kS3, "Temp 1");      // 8
  }
};

TEST_F(EditingAdd, OnlySensorsAreAddedAndTwiceMeansTwice) {
  // Adding ROOT, a coupler or a branch adds no row, yet the list view is still rebuilt with its 11
  // columns.
  for (int node : {1, 3, 4, 7}) {  // ROOT, the coupler and its branches
    FMain.TreeView1.SelectedIndex = node;
    Command8_Click();
  }
  EXPECT_EQ(MinMod.RegularCount, 0);
  EXPECT_EQ(FMain.ListView1.Columns.size(), 11u);  // the list is still rebuilt

  FMain.TreeView1.SelectedIndex = 6;
  Command8_Click();
  Command8_Click();
  FMain.TreeView1.SelectedIndex = 2;
  Command8_Click();
  ASSERT_EQ(MinMod.RegularCount, 3);
  // Columns as the add fills them: 0 node text, 1 tree index, 2 key, 3 File ID equal to the row
  // position, 4 the full path of node texts.
  const Strings names = {At(MinMod.RegularTable, 0, 0), At(MinMod.RegularTable, 0, 1), At(MinMod.RegularTable, 0, 2)};
  EXPECT_EQ(names, (Strings{"Temp 0", "Temp 0", "Ain 0"}));
  EXPECT_EQ(At(MinMod.RegularTable, 1, 1), "6");
  EXPECT_EQ(At(MinMod.RegularTable, 2, 1), kS1);
  EXPECT_EQ(At(MinMod.RegularTable, 3, 1), "1");
  EXPECT_EQ(At(MinMod.RegularTable, 4, 1), "ROOT\\Coup 0\\Main\\Temp 0");
  ASSERT_EQ(FMain.ListView1.Items.size(), 3u);
  EXPECT_EQ(FMain.ListView1.Items[2][2], kT);
}

TEST_F(EditingAdd, AFullListTakesNoMore) {
  FMain.TreeView1.SelectedIndex = 6;
  // kListRows adds fill the list; the next add must leave the count and every cell unchanged and
  // report "full" in Label6.
  for (int i = 0; i < kListRows; ++i) Command8_Click();
  ASSERT_EQ(MinMod.RegularCount, kListRows);
  const auto table = MinMod.RegularTable;
  Command8_Click();
  EXPECT_EQ(MinMod.RegularCount, kListRows);
  EXPECT_TRUE(MinMod.RegularTable == table);
  EXPECT_NE(FMain.Label6.Caption.find("full"), std::string::npos) << FMain.Label6.Caption;
}

TEST_F(EditingAdd, LoadTreeEmptiesTheSpecialListAndRefillsTheRegularOne) {
  MinMod.SpecialTable[0][0] = "Old special";
  MinMod.SpecialCount = 1;
  MinMod.RegularTable[0][0] = "Old regular";
  MinMod.RegularCount = 1;
  Command2_Click();
  EXPECT_EQ(MinMod.SpecialCount, 0);
  EXPECT_TRUE(FMain.ListView2.Items.empty());
  EXPECT_EQ(FMain.ListView2.Columns.size(), 14u);
  ASSERT_EQ(MinMod.RegularCount, 4);
  // DS18B20 first, then DS18S20, then DS2438, each in tree order.
  Strings roms;
  for (const auto& item : FMain.ListView1.Items) roms.push_back(item[2]);
  EXPECT_EQ(roms, (Strings{kS1, kS3, kS2, kT}));
}

TEST_F(EditingAdd, SaveThatCannotWriteSaysSo) {
  // A minimal outline, ROOT with no rows, gives Save something to write.
  MinMod.TopologyTable[0][1] = "ROOT";
  MinMod.TopologyTable[1][1] = "0";
  const auto missing = std::filesystem::temp_directory_path() / ("kelvix-no-such-folder-" + std::to_string(::getpid()));
  std::filesystem::remove_all(missing);
  const std::string folder = DataFolder();
  // Save is pointed at a folder that does not exist and is set back right after, before the
  // checks; Save must report "cannot write" and must not create the folder.
  SetDataFolder(missing.string());
  Command4_Click();
  SetDataFolder(folder);
  EXPECT_NE(FMain.Label6.Caption.find("cannot write"), std::string::npos) << FMain.Label6.Caption;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
