// The regular list made from the tree, and both list views rebuilt from their tables.
#include <gtest/gtest.h>

#include <functional>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "lists/ListKit.h"
#include "lists/ListWork.h"
#include "ui/FMain.h"

using namespace kelvix;
using namespace kelvix::testing;

namespace {

// Each test starts from reset shared state with families 28, 10 and 26 in FamilyCodes slots 0 to
// 2. That slot order, not where the sensors stand in the tree, decides which family's rows come
// first.
class ListWork : public kelvix::testing::ListedFamilies {
 protected:
  // A two-level tree: a sensor of each family in mixed order on the line and behind
  // both branches of a coupler.
  void BuildMixedTree() {
    // Node indices follow the order of Add, with ROOT at 1, so Temp 1 is node 6. Branch nodes are
    // keyed by their name joined to the coupler's ROM, and neither the coupler (family 1F) nor its
    // branches belong to a listed family.
    auto& t = FMain.TreeView1;
    t.Add("", "ROOT", "ROOT");
    t.Add("ROOT", "2600000000000A01", "Bat 0");
    t.Add("ROOT", "1F00000000000B02", "Coup 0");
    t.Add("1F00000000000B02", "Main1F00000000000B02", "Main");
    t.Add("Main1F00000000000B02", "1000000000000C03", "Temp 0");
    t.Add("Main1F00000000000B02", "2800000000000D04", "Temp 1");
    t.Add("1F00000000000B02", "Aux1F00000000000B02", "Aux");
    t.Add("Aux1F00000000000B02", "2800000000000E05", "Temp 2");
    t.Add("ROOT", "2800000000000F06", "Temp 3");
  }
  // Reads row r across every regular column; the tables are indexed column first, so a row is
  // gathered one column at a time.
  static std::vector<std::string> Row(int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < kRegularColumns; ++c) cells.push_back(MinMod.RegularTable[c][r]);
    return cells;
  }
};

// Expected order: the three family-28 sensors in tree order (Main branch, then Aux branch, then
// the line), then the family-10 sensor, then the family-26 one. Column 3 holds the row number as
// text, column 4 the node texts joined by backslashes, and the six value columns start blank.
TEST_F(ListWork, FillTakesFamiliesInOrderThenTreeOrder) {
  BuildMixedTree();
  FillRegularFromTree();
  ASSERT_EQ(MinMod.RegularCount, 5);
  const char* roms[] = {"2800000000000D04", "2800000000000E05", "2800000000000F06", "1000000000000C03",
                        "2600000000000A01"};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(MinMod.RegularTable[2][r], roms[r]);
    EXPECT_EQ(MinMod.RegularTable[3][r], std::to_string(r));
  }
  EXPECT_EQ(Row(0), (std::vector<std::string>{"Temp 1", "6", "2800000000000D04", "0",
                                              "ROOT\\Coup 0\\Main\\Temp 1", "", "", "", "", "", ""}));
  EXPECT_EQ(Row(4)[4], "ROOT\\Bat 0");
}

// The coupler, its branch and a family-09 node match none of the listed families, so the count is
// 0, yet the view still gets its 11 columns.
TEST_F(ListWork, TreeWithoutSensorsGivesAnEmptyListWithHeaders) {
  FMain.TreeView1.Add("", "ROOT", "ROOT");
  FMain.TreeView1.Add("ROOT", "1F00000000000B02", "Coup 0");
  FMain.TreeView1.Add("1F00000000000B02", "Main1F00000000000B02", "Main");
  FMain.TreeView1.Add("ROOT", "0900000000000B02", "Other");
  FillRegularFromTree();
  EXPECT_EQ(MinMod.RegularCount, 0);
  ShowRegularList();
  EXPECT_EQ(FMain.ListView1.Columns.size(), 11u);
  EXPECT_TRUE(FMain.ListView1.Items.empty());
}

// Row 4 from the first fill keeps its ROM and its reading after a one-row refill: the fill writes
// only rows below the new count, and the view shows RegularCount rows, not every filled cell.
TEST_F(ListWork, ARefillKeepsOldCellsBeyondTheCountButShowsOnlyTheList) {
  BuildMixedTree();
  FillRegularFromTree();
  MinMod.RegularTable[5][4] = "21,5";
  FMain.TreeView1.Clear();
  FMain.TreeView1.Add("", "ROOT", "ROOT");
  FMain.TreeView1.Add("ROOT", "2800000000000F06", "Temp 0");
  FillRegularFromTree();
  EXPECT_EQ(MinMod.RegularCount, 1);
  EXPECT_EQ(MinMod.RegularTable[2][4], "2600000000000A01");
  EXPECT_EQ(MinMod.RegularTable[5][4], "21,5");
  ShowRegularList();
  ASSERT_EQ(FMain.ListView1.Items.size(), 1u);
  EXPECT_EQ(FMain.ListView1.Items[0][0], "Temp 0");
}

// Widths are in twips, and the regular view takes the first 11 of the special view's 14 headers. A
// selection of 1 on a one-row list comes back as 0.
TEST_F(ListWork, ViewsShowHeadersWidthsAndEveryCell) {
  const std::vector<std::pair<std::string, int>> headers = {
      {"T Name", 2000}, {"T ID", 250}, {"ROM", 1400}, {"File ID", 400}, {"Path", 1500},
      {"Val1", 500},    {"Val2", 500}, {"Val3", 500}, {"Val4", 500},    {"Val5", 200},
      {"Val6", 200},    {"Convert", 550}, {"Timer", 600}, {"Time", 600}};
  MinMod.SpecialCount = 2;
  for (int c = 0; c < kSpecialColumns; ++c) MinMod.SpecialTable[c][1] = "s" + std::to_string(c);
  MinMod.RegularCount = 1;
  MinMod.RegularTable[7][0] = "NO!";
  FMain.ListView1.SelectedIndex = 1;
  ShowRegularList();
  ShowSpecialList();
  ASSERT_EQ(FMain.ListView1.Columns.size(), 11u);
  ASSERT_EQ(FMain.ListView2.Columns.size(), 14u);
  for (std::size_t c = 0; c < headers.size(); ++c) {
    EXPECT_EQ(FMain.ListView2.Columns[c].Text, headers[c].first);
    EXPECT_EQ(FMain.ListView2.Columns[c].WidthTwips, headers[c].second);
    if (c < 11) {
      EXPECT_EQ(FMain.ListView1.Columns[c].Text, headers[c].first);
    }
  }
  EXPECT_EQ(FMain.ListView1.Items[0][7], "NO!");
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 0);
  ASSERT_EQ(FMain.ListView2.Items.size(), 2u);
  EXPECT_EQ(FMain.ListView2.Items[0], std::vector<std::string>(14));  // a blank row is an item too
  EXPECT_EQ(FMain.ListView2.Items[1][13], "s13");
  // A rebuild replaces the view rather than adding to it.
  const auto revision = FMain.ListView2.Revision;
  ShowSpecialList();
  EXPECT_EQ(FMain.ListView2.Columns.size(), 14u);
  EXPECT_EQ(FMain.ListView2.Items.size(), 2u);
  EXPECT_GT(FMain.ListView2.Revision, revision);
}

// Reset shared state alone must give both views their columns, so a view read before any Show call
// already has headers and no items.
TEST_F(ListWork, BothViewsHaveTheirHeadersBeforeAnyRebuild) {
  const char* headers[] = {"T Name", "T ID", "ROM",  "File ID", "Path",    "Val1",  "Val2",
                           "Val3",   "Val4", "Val5", "Val6",    "Convert", "Timer", "Time"};
  ASSERT_EQ(FMain.ListView1.Columns.size(), 11u);
  ASSERT_EQ(FMain.ListView2.Columns.size(), 14u);
  for (std::size_t c = 0; c < 14; ++c) {
    EXPECT_EQ(FMain.ListView2.Columns[c].Text, headers[c]);
    if (c < 11) {
      EXPECT_EQ(FMain.ListView1.Columns[c].Text, headers[c]);
    }
  }
  EXPECT_TRUE(FMain.ListView1.Items.empty());
}

// The selection survives a rebuild only while its index stays inside RegularCount and that row
// keeps the same ROM in column 2. Example: the swap puts 2800000000000011 where 2800000000000012
// stood, so the selection falls back to 0. A count of 1 leaves index 2 outside the list, which
// also gives 0.
TEST_F(ListWork, ARebuildKeepsTheSelectionWhileItsDeviceStaysInPlace) {
  struct Case {
    const char* what;
    std::function<void()> change;
    int selectedAfter;
  };
  const Case cases[] = {
      {"new readings", [] { MinMod.RegularTable[5][1] = "22.5"; }, 2},
      {"the rename of the row", [] { MinMod.RegularTable[0][1] = "Boiler"; }, 2},
      {"a row added below", [] { MinMod.RegularCount = 4; }, 2},
      {"a row removed below", [] { MinMod.RegularCount = 2; }, 2},
      {"another device in its place", [] { std::swap(MinMod.RegularTable[2][1], MinMod.RegularTable[2][2]); }, 0},
      {"the list cut short above it", [] { MinMod.RegularCount = 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int r = 0; r < 4; ++r) {
      MinMod.RegularTable[0][r] = "Temp " + std::to_string(r);
      MinMod.RegularTable[2][r] = "28000000000000" + std::to_string(10 + r);
    }
    MinMod.RegularCount = 3;
    ShowRegularList();
    FMain.ListView1.SelectedIndex = 2;  // the operator's click
    c.change();
    ShowRegularList();
    EXPECT_EQ(FMain.ListView1.SelectedIndex, c.selectedAfter);
  }
}

// Row 100 is the last of kListRows rows. With the count already at the limit, an append throws
// Failure and changes neither the count nor that row.
TEST_F(ListWork, AFullTableRefusesAnAppendWithoutChange) {
  FMain.TreeView1.Add("", "ROOT", "ROOT");
  const int node = FMain.TreeView1.Add("ROOT", "2800000000000F06", "Temp 0");
  MinMod.RegularCount = kListRows;
  MinMod.RegularTable[0][100] = "kept";
  EXPECT_THROW(AppendNodeRow(node), Failure);
  EXPECT_EQ(MinMod.RegularCount, kListRows);
  EXPECT_EQ(MinMod.RegularTable[0][100], "kept");
}

// This builds 103 sensors: one of family 26 and 102 of family 28. Family 28 comes first, so Temp 0
// to Temp 100 take all 101 rows, and Temp 101 plus Bat 0 are the 2 left out. Each key is 28
// followed by 14 hex digits, which is 16 characters plus the terminator in key[17].
TEST_F(ListWork, MoreSensorsThanRowsKeepsTheFirstAndSaysHowManyAreLeft) {
  FMain.TreeView1.Add("", "ROOT", "ROOT");
  FMain.TreeView1.Add("ROOT", "2600000000000001", "Bat 0");
  for (int i = 0; i < 102; ++i) {
    char key[17];
    std::snprintf(key, sizeof key, "28%014X", i);
    FMain.TreeView1.Add("ROOT", key, "Temp " + std::to_string(i));
  }
  FillRegularFromTree();
  EXPECT_EQ(MinMod.RegularCount, kListRows);
  EXPECT_EQ(MinMod.RegularTable[0][100], "Temp 100");
  EXPECT_EQ(FMain.Label6.Caption, "The regular list holds 101 sensors; 2 more are not listed");
}

}  // namespace
