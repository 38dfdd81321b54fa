// Renaming devices in either list or in the tree.
#include <gtest/gtest.h>

#include <tuple>

#include <functional>
#include <string>
#include <vector>

#include "bus/MinMod.h"
#include "lists/ListKit.h"
#include "network/StartUp.h"
#include "ui/FMain.h"

using namespace kelvix;
using namespace kelvix::testing;

namespace {

// Puts a row into a table and the matching item into its view, as a rebuild would.
template <std::size_t Columns>
void PutListed(TextTable<Columns, kListRows>& table, std::int16_t& count, ListView& view, const std::string& name,
               const std::string& treeId, const std::string& rom, const std::string& path) {
  // The row takes the count before the increment, so the first row put is row 0 and its fourth
  // cell reads "0"; the count then names the next free row, as a rebuild leaves it.
  const int row = count++;
  // Columns must be at least five, since cells 0 to 4 are filled here; any further columns are put
  // as empty text.
  Strings cells(Columns);
  cells[0] = name;
  cells[1] = treeId;
  cells[2] = rom;
  cells[3] = std::to_string(row);
  cells[4] = path;
  // The table is addressed column first, then row, the same order At uses in the tests, so
  // At(table, 4, 0) is the path cell of row 0.
  for (std::size_t c = 0; c < Columns; ++c) Put(table, static_cast<int>(c), row, cells[c]);
  // Items are appended in row order, so item k of the view, as ItemClick counts from 1, matches
  // table row k-1.
  view.Items.push_back(cells);
}

// Each list keeps its table, its row count and its view together: regular rows go to ListView1,
// special rows to ListView2.
void PutRegular(const std::string& name, const std::string& treeId, const std::string& rom, const std::string& path) {
  PutListed(MinMod.RegularTable, MinMod.RegularCount, FMain.ListView1, name, treeId, rom, path);
}
void PutSpecial(const std::string& name, const std::string& treeId, const std::string& rom, const std::string& path) {
  PutListed(MinMod.SpecialTable, MinMod.SpecialCount, FMain.ListView2, name, treeId, rom, path);
}

// Tree nodes are numbered from 1 to Count, so the texts come back in node order; comparing two
// snapshots shows whether any node was renamed.
Strings NodeTexts() {
  Strings texts;
  for (int i = 1; i <= FMain.TreeView1.Count(); ++i) texts.push_back(FMain.TreeView1.Node(i).Text);
  return texts;
}

// Each Add names the parent key, the new key and the shown text; the trailing numbers are the node
// indexes that rows store in their second cell, e.g. node 4 is "Temp 0" under Main.
class EditingRename : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the tables, counts and views left by an earlier test, so every row put here starts at
    // row 0.
    ResetSharedState();
    TreeView& tree = FMain.TreeView1;
    tree.Add("", "ROOT", "ROOT");                       // 1
    tree.Add("ROOT", kCoupler, "Coup 0");               // 2
    tree.Add(kCoupler, "Main " + kCoupler, "Main");     // 3
    tree.Add("Main " + kCoupler, kS1, "Temp 0");        // 4
    tree.Add("Main " + kCoupler, kS2, "Temp S 1");      // 5
    tree.Add(kCoupler, "Aux " + kCoupler, "Aux");       // 6
    tree.Add("ROOT", kT, "Ain 2");                      // 7
  }
};

// The row's second cell "4" picks the node, and the expected path is node 4's place in the tree
// after the rename: ROOT\Coup 0\Main\Temp 0 becomes ROOT\Coup 0\Main\Boiler.
TEST_F(EditingRename, RegularRowRenameReachesItsNodeAndPath) {
  PutRegular("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  PutRegular("Ain 2", "7", kT, "ROOT\\Ain 2");
  ListView1_ItemClick(1);
  ListView1_AfterLabelEdit("Boiler");
  EXPECT_EQ(At(MinMod.RegularTable, 0, 0), "Boiler");
  EXPECT_EQ(FMain.TreeView1.Node(4).Text, "Boiler");
  EXPECT_EQ(At(MinMod.RegularTable, 4, 0), "ROOT\\Coup 0\\Main\\Boiler");
  EXPECT_EQ(FMain.ListView1.Items[0][0], "Boiler");
  EXPECT_EQ(FMain.ListView1.Items[0][4], "ROOT\\Coup 0\\Main\\Boiler");
  EXPECT_EQ(At(MinMod.RegularTable, 0, 1), "Ain 2");  // the other row is left alone
}

TEST_F(EditingRename, SpecialRowRenameSetsNodeAndPathInTableAndView) {
  PutSpecial("Ain 2", "7", kT, "ROOT\\Ain 2");
  ListView2_ItemClick(1);
  ListView2_AfterLabelEdit("Battery");
  EXPECT_EQ(FMain.TreeView1.Node(7).Text, "Battery");
  EXPECT_EQ(At(MinMod.SpecialTable, 0, 0), "Battery");
  EXPECT_EQ(At(MinMod.SpecialTable, 4, 0), "ROOT\\Battery");
  EXPECT_EQ(FMain.ListView2.Items[0][4], "ROOT\\Battery");
}

// The node is found by the stored index, not by ROM or name: index 4 is now Main, so Main becomes
// Boiler, Temp 0 at 5 keeps its text, and the path is node 4's new place, ROOT\Coup 0\Boiler.
TEST_F(EditingRename, ListRenameReachesTheNodeAtTheOldIndexAfterARebuild) {
  PutRegular("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  // The tree is rebuilt with the monitor found first, so index 4 is now the Main branch.
  TreeView& tree = FMain.TreeView1;
  tree.Clear();
  tree.Add("", "ROOT", "ROOT");
  tree.Add("ROOT", kT, "Ain 0");
  tree.Add("ROOT", kCoupler, "Coup 0");
  tree.Add(kCoupler, "Main " + kCoupler, "Main");
  tree.Add("Main " + kCoupler, kS1, "Temp 0");
  ListView1_ItemClick(1);
  ListView1_AfterLabelEdit("Boiler");
  EXPECT_EQ(tree.Node(4).Text, "Boiler");
  EXPECT_EQ(tree.Node(5).Text, "Temp 0");
  EXPECT_EQ(At(MinMod.RegularTable, 4, 0), "ROOT\\Coup 0\\Boiler");
}

// Each tree id here names no node from 1 to Count (7): empty, not a number, above the last, zero
// or below; only the name cell in table and view changes, the path and tree stay as they were.
TEST_F(EditingRename, RowWithoutAReachableNodeTakesTheNameAlone) {
  const std::vector<std::pair<const char*, std::string>> treeIds = {
      {"blank row", ""}, {"not a number", "x4"}, {"past the last node", "99"}, {"zero", "0"}, {"negative", "-3"}};
  for (const auto& [name, treeId] : treeIds) {
    SCOPED_TRACE(name);
    // Emptying the count and view on each pass puts the row back at row 0 and item 1.
    MinMod.RegularCount = 0;
    FMain.ListView1.Items.clear();
    PutRegular("", treeId, "", "ROOT\\Old");
    const Strings nodesBefore = NodeTexts();
    ListView1_ItemClick(1);
    ListView1_AfterLabelEdit("Spare");
    EXPECT_EQ(At(MinMod.RegularTable, 0, 0), "Spare");
    EXPECT_EQ(FMain.ListView1.Items[0][0], "Spare");
    EXPECT_EQ(At(MinMod.RegularTable, 4, 0), "ROOT\\Old");
    EXPECT_EQ(NodeTexts(), nodesBefore);
  }
}

TEST_F(EditingRename, NamesWithACommaOrTooLongAreRefusedEverywhere) {
  PutRegular("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  PutSpecial("Ain 2", "7", kT, "ROOT\\Ain 2");
  const std::string comma = "cannot contain \",\"";
  // A lists file takes names of at most 255 bytes; 128 Cyrillic letters are 256.
  const std::string tooLong = "at most 255 bytes";
  std::string cyrillic;
  for (int i = 0; i < 128; ++i) cyrillic += "ж";
  const std::vector<std::tuple<const char*, std::function<void()>, std::string>> renames = {
      {"regular list", [] { ListView1_ItemClick(1); ListView1_AfterLabelEdit("Boiler, north"); }, comma},
      {"special list", [] { ListView2_ItemClick(1); ListView2_AfterLabelEdit(",Battery"); }, comma},
      {"tree", [] { FMain.TreeView1.SelectedIndex = 4; TreeView1_AfterLabelEdit("Boiler,"); }, comma},
      // A line break would end the one-line lists file in the middle of the row.
      {"regular list, line feed", [] { ListView1_ItemClick(1); ListView1_AfterLabelEdit("Boiler\nnorth"); }, comma},
      {"tree, carriage return", [] { FMain.TreeView1.SelectedIndex = 4; TreeView1_AfterLabelEdit("Boiler\r"); }, comma},
      {"regular list, 256 letters", [] { ListView1_ItemClick(1); ListView1_AfterLabelEdit(std::string(256, 'a')); }, tooLong},
      {"special list, 128 Cyrillic letters", [&] { ListView2_ItemClick(1); ListView2_AfterLabelEdit(cyrillic); }, tooLong},
      {"tree, a megabyte", [] { FMain.TreeView1.SelectedIndex = 4; TreeView1_AfterLabelEdit(std::string(1 << 20, 'n')); }, tooLong},
  };
  // One snapshot before all cases: comparing after each one also shows that no earlier refused
  // case left a change behind.
  const MinModState before = MinMod;
  const Strings nodesBefore = NodeTexts();
  for (const auto& [name, rename, says] : renames) {
    SCOPED_TRACE(name);
    // Cleared first, so the message found below comes from this case and not from the one before.
    FMain.Label6.Caption.clear();
    // For tree cases the revision must rise: the view is told to redraw so it shows the kept name
    // instead of the text typed into it.
    const auto treeRevision = FMain.TreeView1.Revision;
    rename();
    EXPECT_TRUE(MinMod.RegularTable == before.RegularTable);
    EXPECT_TRUE(MinMod.SpecialTable == before.SpecialTable);
    EXPECT_EQ(NodeTexts(), nodesBefore);
    EXPECT_EQ(FMain.ListView1.Items[0][0], "Temp 0");
    EXPECT_EQ(FMain.ListView2.Items[0][0], "Ain 2");
    EXPECT_NE(FMain.Label6.Caption.find(says), std::string::npos) << FMain.Label6.Caption;
    // A prefix test on the case name: only the cases whose name starts with "tree" are checked for
    // a redraw.
    if (std::string(name).rfind("tree", 0) == 0) {
      EXPECT_GT(FMain.TreeView1.Revision, treeRevision);  // the view redraws the kept text
    }
  }
  // The longest name the file takes is taken.
  ListView1_ItemClick(1);
  // 255 bytes is the limit itself, so this name is taken where 256 was refused.
  ListView1_AfterLabelEdit(std::string(255, 'a'));
  EXPECT_EQ(At(MinMod.RegularTable, 0, 0), std::string(255, 'a'));
}

// The edit box has already put the typed text into the view item; after the refusal the item reads
// the table's name again, and the higher revision makes the view redraw it.
TEST_F(EditingRename, ATypedNameThatTheListRefusesIsPutBackInTheView) {
  PutRegular("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  FMain.ListView1.Items[0][0] = "Boiler, north";  // what the edit box left in the view
  const auto revision = FMain.ListView1.Revision;
  ListView1_ItemClick(1);
  ListView1_AfterLabelEdit("Boiler, north");
  EXPECT_EQ(FMain.ListView1.Items[0][0], "Temp 0");
  EXPECT_GT(FMain.ListView1.Revision, revision);
}

// The regular list is searched before the special one, and the search stops at the first row whose
// tree id matches: node 4 renames regular row 1 only, leaving regular row 2 and special row 0 as
// "Temp 0".
TEST_F(EditingRename, TreeRenameNamesOnlyTheFirstRowThatHoldsTheNode) {
  PutRegular("Ain 2", "7", kT, "ROOT\\Ain 2");
  PutRegular("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  PutRegular("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  PutSpecial("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  PutSpecial("Temp S 1", "5", kS2, "ROOT\\Coup 0\\Main\\Temp S 1");

  FMain.TreeView1.SelectedIndex = 4;  // in both lists, twice in the regular one
  TreeView1_AfterLabelEdit("Boiler");
  EXPECT_EQ(FMain.TreeView1.Node(4).Text, "Boiler");
  EXPECT_EQ(At(MinMod.RegularTable, 0, 1), "Boiler");
  EXPECT_EQ(At(MinMod.RegularTable, 4, 1), "ROOT\\Coup 0\\Main\\Boiler");
  EXPECT_EQ(At(MinMod.RegularTable, 0, 2), "Temp 0");
  EXPECT_EQ(At(MinMod.SpecialTable, 0, 0), "Temp 0");

  FMain.TreeView1.SelectedIndex = 5;  // only in the special list
  TreeView1_AfterLabelEdit("Hall");
  EXPECT_EQ(At(MinMod.SpecialTable, 0, 1), "Hall");
  EXPECT_EQ(At(MinMod.SpecialTable, 4, 1), "ROOT\\Coup 0\\Main\\Hall");

  // Copies taken so the last rename can show that a node held by no row changes neither table,
  // only the tree.
  const auto regular = MinMod.RegularTable;
  const auto special = MinMod.SpecialTable;
  FMain.TreeView1.SelectedIndex = 2;  // in no list
  TreeView1_AfterLabelEdit("Cellar coupler");
  EXPECT_EQ(FMain.TreeView1.Node(2).Text, "Cellar coupler");
  EXPECT_TRUE(MinMod.RegularTable == regular);
  EXPECT_TRUE(MinMod.SpecialTable == special);
}

// Row 0's tree id "four" is not a number; the search passes over it instead of stopping, so row 1
// with "4" is renamed.
TEST_F(EditingRename, TreeRenameSkipsRowsWhoseNodeIndexIsNoNumber) {
  PutRegular("Damaged", "four", kS1, "P");
  PutRegular("Temp 0", "4", kS1, "ROOT\\Coup 0\\Main\\Temp 0");
  FMain.TreeView1.SelectedIndex = 4;
  TreeView1_AfterLabelEdit("Boiler");
  EXPECT_EQ(At(MinMod.RegularTable, 0, 0), "Damaged");
  EXPECT_EQ(At(MinMod.RegularTable, 0, 1), "Boiler");
}

}  // namespace
