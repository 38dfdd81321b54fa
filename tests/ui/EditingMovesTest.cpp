// Moving and deleting list rows: contents move, "File ID" stays with the position.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus/MinMod.h"
#include "lists/ListKit.h"
#include "ui/FMain.h"

using namespace kelvix;
using namespace kelvix::testing;

namespace {

// A device row as the lists make it from a node, with a reading in "Val1".
void PutDeviceRow(auto& table, int row, const std::string& name, int treeId, const std::string& rom) {
  Put(table, 0, row, name);
  Put(table, 1, row, std::to_string(treeId));
  Put(table, 2, row, rom);
  // File ID is set to the row index, matching the rule that it stays with the position.
  Put(table, 3, row, std::to_string(row));
  Put(table, 4, row, "ROOT\\" + name);
  // Val1 holds a comma decimal as plain text; the moves treat it only as a cell to carry or clear.
  Put(table, 5, row, "21,5");
}

std::vector<std::string> Names(const auto& table, int count) {
  std::vector<std::string> names;
  for (int row = 0; row < count; ++row) names.push_back(At(table, 0, row));
  return names;
}
std::vector<std::string> FileIds(const auto& table, int count) {
  std::vector<std::string> ids;
  for (int row = 0; row < count; ++row) ids.push_back(At(table, 3, row));
  return ids;
}

class EditingMoves : public kelvix::testing::ListedFamilies {
 protected:
  void SetUp() override {
    ListedFamilies::SetUp();
    // Tree indexes 2, 3 and 4 let a test follow a row's contents through column 1 as rows move.
    PutDeviceRow(MinMod.RegularTable, 0, "A", 2, "2800000000000A01");
    PutDeviceRow(MinMod.RegularTable, 1, "B", 3, "2600000000000B02");
    PutDeviceRow(MinMod.RegularTable, 2, "C", 4, "1000000000000C03");
    MinMod.RegularCount = 3;
    // Left over past the end of the list by an earlier, longer list.
    PutDeviceRow(MinMod.RegularTable, 3, "Stale", 9, "2800000000000F09");
  }
};

TEST_F(EditingMoves, LastRowDownLeavesABlankRowAndUpTakesItOutAgain) {
  // Item clicks are 1-based: 3 selects C, the last row of the list.
  ListView1_ItemClick(3);
  // Moving the last row down grows the list to four: position 2 becomes a blank row and C lands on
  // the stale row at position 3, overwriting it.
  UpDown1_DownClick();
  ASSERT_EQ(MinMod.RegularCount, 4);
  EXPECT_EQ(Names(MinMod.RegularTable, 4), (Strings{"A", "B", "", "C"}));
  EXPECT_EQ(FileIds(MinMod.RegularTable, 4), (Strings{"0", "1", "2", "3"}));
  // Column 3 is skipped because the blank row keeps its own File ID "2"; every other cell must be
  // empty, proving nothing of "Stale" survives.
  for (int column = 0; column < kRegularColumns; ++column)
    if (column != 3) {
      EXPECT_EQ(At(MinMod.RegularTable, column, 2), "") << column;  // nothing of "Stale"
    }
  EXPECT_EQ(At(MinMod.RegularTable, 2, 3), "1000000000000C03");
  EXPECT_EQ(At(MinMod.RegularTable, 5, 3), "21,5");
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 4);

  // C moves back above the blank row, which is then last and leaves the list, so the count returns
  // to 3 and the selection follows C.
  UpDown1_UpClick();
  ASSERT_EQ(MinMod.RegularCount, 3);
  EXPECT_EQ(Names(MinMod.RegularTable, 3), (Strings{"A", "B", "C"}));
  EXPECT_EQ(FileIds(MinMod.RegularTable, 3), (Strings{"0", "1", "2"}));
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 3);
}

TEST_F(EditingMoves, MovesWithinTheListKeepFileIdWithThePosition) {
  ListView1_ItemClick(1);
  UpDown1_DownClick();  // A below B
  EXPECT_EQ(Names(MinMod.RegularTable, 3), (Strings{"B", "A", "C"}));
  // A's tree index 2 travelled to position 1 with A, while column 3 stayed by position.
  EXPECT_EQ(At(MinMod.RegularTable, 1, 1), "2");  // the node index went along
  EXPECT_EQ(FileIds(MinMod.RegularTable, 3), (Strings{"0", "1", "2"}));
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 2);

  UpDown1_UpClick();  // and back
  EXPECT_EQ(Names(MinMod.RegularTable, 3), (Strings{"A", "B", "C"}));
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 1);
  // The first row cannot go higher.
  UpDown1_UpClick();
  EXPECT_EQ(Names(MinMod.RegularTable, 3), (Strings{"A", "B", "C"}));
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 1);
}

TEST_F(EditingMoves, UpTakesANamelessLastRowOutOfTheList) {
  // With B's name cleared, moving C up leaves the nameless row last, and the up command drops it
  // from the list: count 2.
  Put(MinMod.RegularTable, 0, 1, "");  // B lost its name
  ListView1_ItemClick(3);
  UpDown1_UpClick();  // C above the nameless row, which is now last
  EXPECT_EQ(MinMod.RegularCount, 2);
  EXPECT_EQ(Names(MinMod.RegularTable, 2), (Strings{"A", "C"}));
}

TEST_F(EditingMoves, DeleteMiddleRowShiftsTheRestUp) {
  FMain.ListView1.Items.assign(3, Strings(kRegularColumns));  // the view as the operator sees it
  ListView1_ItemClick(2);
  Command1_Click();
  ASSERT_EQ(MinMod.RegularCount, 2);
  EXPECT_EQ(Names(MinMod.RegularTable, 2), (Strings{"A", "C"}));
  EXPECT_EQ(FileIds(MinMod.RegularTable, 2), (Strings{"0", "1"}));
  EXPECT_EQ(At(MinMod.RegularTable, 2, 1), "1000000000000C03");
  // The old third row stays behind the list.
  EXPECT_EQ(At(MinMod.RegularTable, 0, 2), "C");
}

TEST_F(EditingMoves, RegularRowToSpecialAndBack) {
  // The special table's first row still holds a finished schedule from earlier.
  Put(MinMod.SpecialTable, 11, 0, "1");
  Put(MinMod.SpecialTable, 12, 0, "3600");
  Put(MinMod.SpecialTable, 13, 0, "01:00:00");
  Put(MinMod.SpecialTable, 3, 0, "7");

  ListView1_ItemClick(2);  // B, the DS2438
  // The selected regular row goes to the end of the special list; the rest of the regular list
  // closes up and renumbers its File IDs.
  UpDown3_DownClick();
  ASSERT_EQ(MinMod.RegularCount, 2);
  EXPECT_EQ(Names(MinMod.RegularTable, 2), (Strings{"A", "C"}));
  EXPECT_EQ(FileIds(MinMod.RegularTable, 2), (Strings{"0", "1"}));
  ASSERT_EQ(MinMod.SpecialCount, 1);
  EXPECT_EQ(At(MinMod.SpecialTable, 0, 0), "B");
  EXPECT_EQ(At(MinMod.SpecialTable, 1, 0), "3");
  EXPECT_EQ(At(MinMod.SpecialTable, 2, 0), "2600000000000B02");
  EXPECT_EQ(At(MinMod.SpecialTable, 3, 0), "0");
  EXPECT_EQ(At(MinMod.SpecialTable, 4, 0), "ROOT\\B");
  for (int column = 5; column < kSpecialColumns; ++column) EXPECT_EQ(At(MinMod.SpecialTable, column, 0), "") << column;

  ListView2_ItemClick(1);
  // Back in the regular list B is appended after C with File ID 2 and its reading columns cleared,
  // so its "21,5" is lost on the round trip.
  UpDown3_UpClick();
  EXPECT_EQ(MinMod.SpecialCount, 0);
  ASSERT_EQ(MinMod.RegularCount, 3);
  EXPECT_EQ(Names(MinMod.RegularTable, 3), (Strings{"A", "C", "B"}));
  EXPECT_EQ(FileIds(MinMod.RegularTable, 3), (Strings{"0", "1", "2"}));
  EXPECT_EQ(At(MinMod.RegularTable, 2, 2), "2600000000000B02");
  for (int column = 5; column < kRegularColumns; ++column) EXPECT_EQ(At(MinMod.RegularTable, column, 2), "") << column;
}

TEST_F(EditingMoves, SpecialListMovesLikeTheRegularOne) {
  UpDown3_DownClick();  // nothing selected yet: nothing moves
  EXPECT_EQ(MinMod.SpecialCount, 0);
  for (int i = 0; i < 2; ++i) {
    // After the first move row 1 holds B, so clicking row 1 twice sends A and then B to the
    // special list and leaves C alone.
    ListView1_ItemClick(1);
    UpDown3_DownClick();
  }
  ASSERT_EQ(Names(MinMod.SpecialTable, 2), (Strings{"A", "B"}));
  // Column 11 marks B's schedule; moving B past the end of the special list leaves a blank row
  // between, and the mark travels with B.
  Put(MinMod.SpecialTable, 11, 1, "1");  // B waits for its conversion
  ListView2_ItemClick(2);
  UpDown2_DownClick();
  EXPECT_EQ(Names(MinMod.SpecialTable, 3), (Strings{"A", "", "B"}));
  EXPECT_EQ(At(MinMod.SpecialTable, 11, 2), "1");  // the schedule moves with the row
  EXPECT_EQ(At(MinMod.SpecialTable, 11, 1), "");
  EXPECT_EQ(FMain.ListView2.SelectedIndex, 3);
  UpDown2_UpClick();
  EXPECT_EQ(Names(MinMod.SpecialTable, MinMod.SpecialCount), (Strings{"A", "B"}));
  EXPECT_EQ(Names(MinMod.RegularTable, MinMod.RegularCount), (Strings{"C"}));  // the other list untouched
}

TEST_F(EditingMoves, CommandsWithoutSelectionChangeNothing) {
  const std::vector<std::pair<const char*, std::function<void()>>> commands = {
      {"delete", Command1_Click},         {"regular up", UpDown1_UpClick},   {"regular down", UpDown1_DownClick},
      {"special up", UpDown2_UpClick},    {"special down", UpDown2_DownClick},
      {"to special", UpDown3_DownClick},  {"to regular", UpDown3_UpClick},  {"add", Command8_Click},
  };
  FMain.ListView1.Items.assign(3, Strings(kRegularColumns));
  // A full copy of the shared state, so that every command below is checked against the same
  // starting tables.
  const MinModState before = MinMod;
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    command();
    EXPECT_TRUE(MinMod.RegularTable == before.RegularTable);
    EXPECT_TRUE(MinMod.SpecialTable == before.SpecialTable);
    EXPECT_EQ(MinMod.RegularCount, 3);
    EXPECT_EQ(MinMod.SpecialCount, 0);
  }
}

TEST_F(EditingMoves, DeleteOnAnEmptyListDoesNothing) {
  MinMod.RegularCount = 0;
  // The selection still points at row 1 although the count is 0, so delete must go by the count
  // and leave the cells as they are.
  FMain.ListView1.SelectedIndex = 1;  // a selection left from before the list emptied
  Command1_Click();
  EXPECT_EQ(MinMod.RegularCount, 0);
  EXPECT_EQ(At(MinMod.RegularTable, 0, 0), "A");
}

TEST_F(EditingMoves, FullTablesRefuseBeforeChangingAnything) {
  for (int row = 0; row < kListRows; ++row) {
    PutDeviceRow(MinMod.RegularTable, row, "R" + std::to_string(row), 2, "2800000000000A01");
    PutDeviceRow(MinMod.SpecialTable, row, "S" + std::to_string(row), 2, "2800000000000A01");
  }
  MinMod.RegularCount = kListRows;
  MinMod.SpecialCount = kListRows;
  const MinModState before = MinMod;
  // Each command would need a row past kListRows; it must refuse with "is full" before any cell or
  // count changes.
  const std::vector<std::pair<const char*, std::function<void()>>> commands = {
      {"last regular row down", [] { ListView1_ItemClick(kListRows); UpDown1_DownClick(); }},
      {"last special row down", [] { ListView2_ItemClick(kListRows); UpDown2_DownClick(); }},
      {"regular row to the full special list", [] { ListView1_ItemClick(1); UpDown3_DownClick(); }},
      {"special row to the full regular list", [] { ListView2_ItemClick(1); UpDown3_UpClick(); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    // The caption is cleared before each command so that the "is full" text has to come from that
    // command.
    FMain.Label6.Caption.clear();
    command();
    EXPECT_TRUE(MinMod.RegularTable == before.RegularTable);
    EXPECT_TRUE(MinMod.SpecialTable == before.SpecialTable);
    EXPECT_EQ(MinMod.RegularCount, kListRows);
    EXPECT_EQ(MinMod.SpecialCount, kListRows);
    EXPECT_NE(FMain.Label6.Caption.find("is full"), std::string::npos) << FMain.Label6.Caption;
  }
}

}  // namespace
