// The table procedures on their own: ROM texts, dropping and compacting search results,
// inserting rows under a path and moving rows down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/BusFixture.h"
#include "bus/Failure.h"

namespace kelvix::testing {
namespace {

using ::testing::ElementsAre;

// Both helpers write straight into the shared tables that the procedures under test read.
class Topology : public BusFixture {
 protected:
  // Rows built with this helper differ only in their family and serial entries, so two of them are
  // equal exactly when both of these match.
  static RomRow Row(std::int16_t family, std::int16_t serial) { return {family, serial, 0, 0, 0, 0, 0, 0x5C}; }
  // The table is indexed by column first, so entry c of row k lands in column c of table row first
  // + k.
  static void SetRows(int first, std::vector<std::vector<std::string>> rows) {
    for (std::size_t k = 0; k < rows.size(); ++k)
      for (std::size_t c = 0; c < rows[k].size(); ++c)
        MinMod.TopologyTable[c][static_cast<std::size_t>(first) + k] = rows[k][c];
  }
};

TEST(RomTextTest, SixteenUppercaseDigitsFamilyFirst) {
  struct Case {
    RomRow rom;
    const char* text;
  } cases[] = {
      {{0x28, 0x05, 0xAB, 0x00, 0xFF, 0x10, 0x01, 0x9C}, "2805AB00FF10019C"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000000"},
      {{0x1F, 0x0A, 0xB0, 0x0F, 0xF0, 0x7E, 0xE7, 0x3D}, "1F0AB00FF07EE73D"},
  };
  for (const auto& c : cases) EXPECT_EQ(RomText(c.rom), c.text);
}

// ScanRoms 0 and 2 match known rows and are dropped, and the two rows left move up in their order.
// The two slots this frees become all zero.
TEST_F(Topology, KnownRomsAreDroppedAndTheRestCloseUpInOrder) {
  auto& m = MinMod;
  m.AllRoms[0] = Row(0x1F, 1);  // the coupler, seen by every branch search
  m.AllRoms[1] = Row(0x28, 2);  // a sensor found on the Main branch
  m.AllCount = 2;
  m.ScanRoms[0] = Row(0x28, 2);
  m.ScanRoms[1] = Row(0x28, 3);
  m.ScanRoms[2] = Row(0x1F, 1);
  m.ScanRoms[3] = Row(0x26, 4);
  m.ScanRoms[4] = Row(0x10, 9);  // beyond ScanCount: left from a longer search
  m.ScanCount = 4;
  RomRow nearly = Row(0x28, 3);
  nearly[7] = 0;  // equal only in seven entries: not known
  m.AllRoms[2] = nearly;

  DropKnownRoms();
  CompactScanRoms();

  EXPECT_EQ(m.ScanCount, 2);
  EXPECT_EQ(m.ScanRoms[0], Row(0x28, 3));
  EXPECT_EQ(m.ScanRoms[1], Row(0x26, 4));
  EXPECT_EQ(m.ScanRoms[2], RomRow{});
  EXPECT_EQ(m.ScanRoms[3], RomRow{});
  EXPECT_EQ(m.ScanRoms[4], Row(0x10, 9)) << "rows beyond the count are never looked at";
}

TEST_F(Topology, NothingKnownDropsNothing) {
  MinMod.ScanRoms[0] = Row(0x28, 2);
  MinMod.ScanCount = 1;
  DropKnownRoms();
  CompactScanRoms();
  EXPECT_EQ(MinMod.ScanCount, 1);
  EXPECT_EQ(MinMod.ScanRoms[0], Row(0x28, 2));
}

// The row goes to index 100, and the next append fails without changing the count.
TEST_F(Topology, AppendingBeyondTheHundredAndFirstRowFails) {
  MinMod.AllCount = 100;
  MinMod.ScanRoms[0] = Row(0x28, 1);
  MinMod.ScanCount = 1;
  AppendScanToAll();
  EXPECT_EQ(MinMod.AllCount, 101);
  EXPECT_EQ(MinMod.AllRoms[100], Row(0x28, 1));
  EXPECT_THROW(AppendScanToAll(), Failure);
  EXPECT_EQ(MinMod.AllCount, 101);
}

// The two rows go under Main B and push Aux B from row 8 to row 10. The counts on the path rise by
// two: ROOT from 7 to 9, B from 2 to 4 and Main B from 0 to 2, while coupler A keeps 4.
TEST_F(Topology, InsertionUnderTheSecondCouplerRaisesEveryAncestorsCount) {
  // ROOT with a coupler A (Main holding one sensor, Aux empty) and a coupler B after it.
  SetRows(1, {{"ROOT", "7"},
              {"", "A", "4"},
              {"", "", "Main A", "1"},
              {"", "", "", "S1"},
              {"", "", "Aux A", "0"},
              {"", "B", "2"},
              {"", "", "Main B", "0"}});
  SetRows(8, {{"", "", "Aux B", "0"}});
  MinMod.BranchPath[0] = "ROOT";
  MinMod.BranchPath[1] = "B";
  MinMod.BranchPath[2] = "Main B";
  MinMod.PathDepth = 3;
  MinMod.ScanRomText[0] = "X1";
  MinMod.ScanRomText[1] = "X2";
  MinMod.ScanCount = 2;

  InsertScanRows();

  const std::vector<std::string> expected{",,,,",   "ROOT,9,,,",   ",A,4,,",  ",,Main A,1,",
                                         ",,,S1,", ",,Aux A,0,",  ",B,4,,",  ",,Main B,2,",
                                         ",,,X1,", ",,,X2,",      ",,Aux B,0,", ",,,,"};
  EXPECT_THAT(Rows(0, 11), ::testing::ElementsAreArray(expected));
}

// Rows 3 and 4 move to rows 5 and 6, and the rows they leave are cleared. A shift by 0 leaves
// everything in place.
TEST_F(Topology, ShiftMovesEveryUsedRowFromTheBottomUp) {
  SetRows(1, {{"ROOT", "3"}, {"", "a", "", "", "e"}, {"", "b"}, {"", "c"}});
  ShiftTopologyRows(3, 2);
  EXPECT_THAT(Rows(1, 7), ElementsAre("ROOT,3,,,", ",a,,,e", ",,,,", ",,,,", ",b,,,", ",c,,,", ",,,,"));
  ShiftTopologyRows(2, 0);
  EXPECT_THAT(Rows(2, 2), ElementsAre(",a,,,e"));
}

// ROOT's count stands for the rows in use, so 998 used rows plus 5 new ones, and 5000 plus 1, are
// both beyond the table.
TEST_F(Topology, AnOutlineThatWouldOutgrowTheTableFailsInsteadOfWritingPastIt) {
  SetRows(1, {{"ROOT", "998"}});
  EXPECT_THROW(ShiftTopologyRows(2, 5), Failure);
  MinMod.BranchPath[0] = "ROOT";
  MinMod.PathDepth = 1;
  MinMod.ScanRomText[0] = "X";
  MinMod.ScanCount = 1;
  SetRows(1, {{"ROOT", "5000"}});
  EXPECT_THROW(InsertScanRows(), Failure);
}

}  // namespace
}  // namespace kelvix::testing
