// The lists file: what is written, what a load puts back, what a bad file leaves alone,
// and the matching of listed rows to the tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "lists/FileSizeLimit.h"
#include "lists/Files.h"
#include "lists/ListKit.h"
#include "lists/LoadSave.h"
#include "network/StartUp.h"
#include "ui/FMain.h"

using namespace kelvix;
using namespace kelvix::testing;

namespace {

// One coupler with two sensors on Main, an empty Aux, and a monitor on the line.
void PutExampleOutline() {
  // In the outline, a node's key sits in the column of its depth, and the number of rows in its
  // subtree sits in the next column of the same row. Example: ROOT on row 1 counts 6 (rows 2 to
  // 7), the coupler on row 2 counts 4 (rows 3 to 6), Main on row 3 counts 2 and Aux on row 6
  // counts 0. Row 0 stays empty.
  auto& t = MinMod.TopologyTable;
  Put(t, 0, 1, "ROOT");
  Put(t, 1, 1, "6");
  Put(t, 1, 2, kCoupler);
  Put(t, 2, 2, "4");
  Put(t, 2, 3, "Main " + kCoupler);
  Put(t, 3, 3, "2");
  Put(t, 3, 4, kS1);
  Put(t, 3, 5, kS2);
  Put(t, 2, 6, "Aux " + kCoupler);
  Put(t, 3, 6, "0");
  Put(t, 1, 7, kT);
}

// Writes the cells into columns 0 onward of one row and leaves any later columns as they were.
void PutRow(auto& table, int row, const std::vector<std::string>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) Put(table, static_cast<int>(c), row, cells[c]);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteRaw(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Keeps empty fields, so the trailing comma of a saved line yields a last empty field.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

std::string Join(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  return line;
}

class ListsFile : public ::testing::Test {
 protected:
  // Each test gets its own data folder, named by process id and test name, so separate runs and
  // leftovers from earlier ones don't mix. SetDataFolder makes DataFile resolve paths there.
  void SetUp() override {
    ResetSharedState();
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvix-lists-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetDataFolder(folder_.string());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string ListsPath() const { return DataFile(kListsFile); }

  // Two regular rows (one of them blank) and one special row on the example outline.
  static void PutSavedState() {
    // Regular row 1 holds only its row number in column 3, so it is saved as a blank row.
    PutExampleOutline();
    PutRow(MinMod.RegularTable, 0, {"Boiler", "4", kS1, "0", "ROOT\\Coup 0\\Main\\Boiler", "21,5", "x", "", "", "", ""});
    PutRow(MinMod.RegularTable, 1, {"", "", "", "1", ""});
    MinMod.RegularCount = 2;
    PutRow(MinMod.SpecialTable, 0, {"Battery", "7", kT, "0", "ROOT\\Battery"});
    MinMod.SpecialCount = 1;
  }

  std::filesystem::path folder_;
};

TEST_F(ListsFile, SaveWithEmptyListsEndsWithTheTwoZeroCounts) {
  PutExampleOutline();
  SaveLists();
  // Every field, empty or not, ends with a comma. The line holds N, then outline rows 0 to 7 with
  // 5 fields each, then the regular and special counts 0 and 0, then CRLF.
  const std::string expected = "6,,,,,," "ROOT,6,,,," "," + kCoupler + ",4,,," ",,Main " + kCoupler + ",2,," +
                               ",,," + kS1 + ",," ",,," + kS2 + ",," ",,Aux " + kCoupler + ",0,," "," + kT +
                               ",,,," "0,0,\r\n";
  EXPECT_EQ(ReadWhole(ListsPath()), expected);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ListsPath()).parent_path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

TEST_F(ListsFile, SaveThenLoadGivesBackRowsOutlineAndEmptyValues) {
  PutSavedState();
  SaveLists();
  const auto savedOutline = MinMod.TopologyTable;
  const auto savedRegular = MinMod.RegularTable;
  const auto savedSpecial = MinMod.SpecialTable;

  // The reset and the puts below make the window differ from the file everywhere, so each check
  // after the load shows the value came from the file.
  ResetSharedState();
  // Whatever was on the window before the load: another outline, longer lists with readings,
  // and a special row in the middle of a conversion.
  Put(MinMod.TopologyTable, 0, 1, "ROOT");
  Put(MinMod.TopologyTable, 1, 1, "1");
  Put(MinMod.TopologyTable, 1, 2, "2800000099999999");
  for (int row = 0; row < 5; ++row) PutRow(MinMod.RegularTable, row, {"Old", "2", "28", "0", "P", "1", "2", "3", "4", "5", "6"});
  MinMod.RegularCount = 1;  // rows 1..4 lie past the list but still hold readings
  PutRow(MinMod.SpecialTable, 0, {"OldS", "2", "28", "0", "P", "1", "2", "3", "4", "5", "6", "1", "36000", "10:00:00"});
  MinMod.SpecialCount = 1;

  LoadLists();

  for (int row = 0; row <= 7; ++row)
    for (int column = 0; column < kTopologyColumns; ++column)
      EXPECT_EQ(At(MinMod.TopologyTable, column, row), At(savedOutline, column, row)) << row << "," << column;
  ASSERT_EQ(MinMod.RegularCount, 2);
  ASSERT_EQ(MinMod.SpecialCount, 1);
  for (int column = 0; column < 5; ++column) {
    for (int row = 0; row < 2; ++row) EXPECT_EQ(At(MinMod.RegularTable, column, row), At(savedRegular, column, row));
    EXPECT_EQ(At(MinMod.SpecialTable, column, 0), At(savedSpecial, column, 0));
  }
  // The file holds only columns 0 to 4 of each row, so the load leaves the six value columns of
  // every loaded row empty.
  for (int column = 5; column <= 10; ++column) {
    for (int row = 0; row < 2; ++row) EXPECT_EQ(At(MinMod.RegularTable, column, row), "") << row << "," << column;
    EXPECT_EQ(At(MinMod.SpecialTable, column, 0), "");
  }
  // The staged conversion of the row at this position goes on.
  EXPECT_EQ(At(MinMod.SpecialTable, 11, 0), "1");
  EXPECT_EQ(At(MinMod.SpecialTable, 12, 0), "36000");
  EXPECT_EQ(At(MinMod.SpecialTable, 13, 0), "10:00:00");
}

// With N at 0 the outline still has rows 0 and 1, which is 11 fields. The regular row follows its
// count of 1, the special count is 0, and the empty field and the two extras after it are not
// read.
TEST_F(ListsFile, LoadAcceptsAFileWithoutLineEndAndIgnoresExtraFields) {
  WriteRaw(ListsPath(), "0,,,,,,ROOT,0,,,,1,A,3,28AA,0,ROOT\\A,0,,extra,more");
  LoadLists();
  EXPECT_EQ(MinMod.RegularCount, 1);
  EXPECT_EQ(At(MinMod.RegularTable, 2, 0), "28AA");
  EXPECT_EQ(MinMod.SpecialCount, 0);
}

TEST_F(ListsFile, AByteOrderMarkInFrontAndTheLongestNameAndPathLoad) {
  // As an editor on Windows saves the file: a UTF-8 byte-order mark before the first field.
  const std::string name(255, 'n'), path(1023, 'p');
  // A 255-byte name and a 1023-byte path are the largest accepted; one byte more is refused in the
  // bad-file cases.
  WriteRaw(ListsPath(), "\xEF\xBB\xBF" "0,,,,,,ROOT,0,,,,1," + name + ",3,28AA,0," + path + ",0,\r\n");
  LoadLists();
  EXPECT_EQ(At(MinMod.TopologyTable, 0, 1), "ROOT");
  ASSERT_EQ(MinMod.RegularCount, 1);
  EXPECT_EQ(At(MinMod.RegularTable, 0, 0), name);
  EXPECT_EQ(At(MinMod.RegularTable, 4, 0), path);
}

TEST_F(ListsFile, SaveRefusesAnOutlineWithoutARowCount) {
  // Nothing was ever discovered: the ROOT row holds no count.
  EXPECT_THROW(SaveLists(), Failure);
  // The refusal comes before any file is written.
  EXPECT_FALSE(std::filesystem::exists(ListsPath()));
}

TEST_F(ListsFile, SaveFailureLeavesTheOldFile) {
  PutExampleOutline();
  WriteRaw(ListsPath(), "old contents");
  {
    kelvix::testing::FileSizeLimit limit(4);  // the new file cannot be written whole
    EXPECT_THROW(SaveLists(), Failure);
  }
  // The existing file stays as it was, byte for byte.
  EXPECT_EQ(ReadWhole(ListsPath()), "old contents");
}

// Describes one way to damage the good file. make receives the good file's fields and returns the
// text to write, or nullopt to leave no file at all. says is a piece of text the error caption
// must contain.
struct BadFile {
  const char* name;
  std::function<std::optional<std::string>(std::vector<std::string>&)> make;  // nullopt: no file
  std::string says;
};

// The saved state's fields: 0 = N (6); 1..40 the outline rows 0..7; 41 = R (2); 42..51 the
// regular rows; 52 = S (1); 53..57 the special row; 58 the empty field after the last ",".
std::vector<BadFile> BadFiles() {
  // edit replaces one field with the given text, and cut keeps only the first given number of
  // fields. Both join the remaining fields with commas, and the caller appends CRLF.
  auto edit = [](int field, std::string text) {
    return [=](std::vector<std::string>& f) -> std::optional<std::string> {
      f[static_cast<std::size_t>(field)] = text;
      return Join(f);
    };
  };
  auto cut = [](std::size_t fields) {
    return [=](std::vector<std::string>& f) -> std::optional<std::string> {
      f.resize(fields);
      return Join(f);
    };
  };
  // Outline row r, column c is field 1 + 5r + c, and the messages count fields from 1. Example: 1
  // + 5*5 + 3 = 29 is row 5's key column, where kS2 stood, so putting kS1 there is reported as
  // field 30. Likewise 1 + 5*1 + 1 is ROOT's count and 1 + 5*3 + 3 is Main's count, while fields
  // 42, 46 and 53 are the first regular name, the first regular path and the special name.
  return {
      {"missing", [](std::vector<std::string>&) { return std::nullopt; }, "cannot open"},
      {"empty", [](std::vector<std::string>&) { return std::string(); }, "field 1, the outline's row count: \"\" is not a number"},
      {"outline count not a number", edit(0, "six"), "\"six\" is not a number"},
      {"outline over 1001 rows", edit(0, "1000"), "1000 is outside 0 to 999"},
      {"outline cut short", cut(30), "the outline needs 40 fields"},
      {"regular count not a number", edit(41, "2x"), "field 42, the regular list's row count: \"2x\""},
      {"regular count over 101 rows", edit(41, "102"), "102 is outside 0 to 101"},
      {"regular count negative", edit(41, "-1"), "-1 is outside 0 to 101"},
      {"special list cut short", cut(55), "the special list needs 5 fields"},
      {"special count missing", cut(52), "the file ends before the special list's row count"},
      {"duplicate node key", edit(1 + 5 * 5 + 3, kS1.c_str()), "outline row 5 (field 30): \"" + kS1 + "\" stands twice"},
      {"ROOT as a device key", edit(1 + 5 * 7 + 1, "ROOT"), "\"ROOT\" stands twice"},
      {"outline count cell not a number", edit(1 + 5 * 3 + 3, "two"), "the count \"two\" is not a number"},
      {"root count differs from N", edit(1 + 5 * 1 + 1, "5"), "differs from the outline's length 6"},
      {"subtree runs past its parent", edit(1 + 5 * 3 + 3, "5"), "runs past the end of its parent"},
      {"device name missing", edit(1 + 5 * 7 + 1, ""), "outline row 7 (field 38): no name"},
      {"nested too deep", edit(1 + 5 * 4 + 4, "1"), "nested too deep"},
      // A damaged file with a name of a megabyte: refused before the window has to show it.
      {"name of a megabyte", edit(42, std::string(1 << 20, 'x')), "field 43, the regular list: 1048576 bytes, longer than the 255 a name may have"},
      {"name one byte too long", edit(53, std::string(256, 'x')), "field 54, the special list: 256 bytes"},
      {"path of a megabyte", edit(46, std::string(1 << 20, '\\')), "field 47, the regular list: 1048576 bytes, longer than the 1023 a field may have"},
  };
}

// Loads through Command5_Click, which reports in Label6 instead of throwing. For every bad file,
// the tables, counts and two-node tree must come through unchanged, and the caption must name both
// the problem and the lists file.
TEST_F(ListsFile, AnyBadFileChangesNothingAndSaysWhatAndWhere) {
  PutSavedState();
  SaveLists();
  const std::string good = ReadWhole(ListsPath());
  ASSERT_EQ(Split(good).size(), 59u);

  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.name);
    ResetSharedState();
    std::filesystem::remove(ListsPath());
    // Drops the closing CRLF before splitting, so the 59 fields hold no line end; it is added back
    // when the damaged text is written.
    std::vector<std::string> fields = Split(good.substr(0, good.size() - 2));
    if (const auto text = bad.make(fields)) WriteRaw(ListsPath(), *text + "\r\n");

    // What the window holds before the load: a one-device outline, its tree, and lists
    // with names, readings and a staged conversion.
    Put(MinMod.TopologyTable, 0, 1, "ROOT");
    Put(MinMod.TopologyTable, 1, 1, "1");
    Put(MinMod.TopologyTable, 1, 2, kS2);
    FMain.TreeView1.Add("", "ROOT", "ROOT");
    FMain.TreeView1.Add("ROOT", kS2, "Hall");
    for (int row = 0; row < 3; ++row)
      PutRow(MinMod.RegularTable, row, {"Hall", "2", kS2, std::to_string(row), "ROOT\\Hall", "20", "", "", "", "", ""});
    MinMod.RegularCount = 3;
    PutRow(MinMod.SpecialTable, 0, {"Hall", "2", kS2, "0", "ROOT\\Hall", "20", "", "", "", "", "", "1", "5", "t"});
    MinMod.SpecialCount = 1;
    // Takes a full copy of the shared state so whole tables can be compared after the load.
    const MinModState before = MinMod;

    Command5_Click();

    // Whole-table comparisons; a mismatch would print thousands of cells.
    EXPECT_TRUE(MinMod.TopologyTable == before.TopologyTable);
    EXPECT_TRUE(MinMod.RegularTable == before.RegularTable);
    EXPECT_TRUE(MinMod.SpecialTable == before.SpecialTable);
    EXPECT_EQ(MinMod.RegularCount, 3);
    EXPECT_EQ(MinMod.SpecialCount, 1);
    ASSERT_EQ(FMain.TreeView1.Count(), 2);
    EXPECT_EQ(FMain.TreeView1.Node(2).Text, "Hall");
    EXPECT_NE(FMain.Label6.Caption.find(bad.says), std::string::npos) << FMain.Label6.Caption;
    EXPECT_NE(FMain.Label6.Caption.find(kListsFile), std::string::npos) << FMain.Label6.Caption;
  }
}

// This is the largest accepted file: N is 999, ROOT counts 999 rows, and the devices fill rows 2
// to 1000. The last key, 100000 + 998, therefore lands on row 1000.
TEST_F(ListsFile, TheLargestOutlineAndFullListsLoad) {
  // 999 devices on the line fill the outline to its last row; both lists hold 101 rows.
  std::string line = "999,,,,,,ROOT,999,,,,";
  for (int i = 0; i < 999; ++i) line += "," + std::to_string(100000 + i) + ",,,,";
  for (int list = 0; list < 2; ++list) {
    line += "101,";
    for (int row = 0; row < 101; ++row) line += "N" + std::to_string(row) + ",2,28,"  + std::to_string(row) + ",P,";
  }
  WriteRaw(ListsPath(), line + "\r\n");
  LoadLists();
  EXPECT_EQ(At(MinMod.TopologyTable, 1, 1000), "100998");
  EXPECT_EQ(MinMod.RegularCount, 101);
  EXPECT_EQ(MinMod.SpecialCount, 101);
  EXPECT_EQ(At(MinMod.SpecialTable, 0, 100), "N100");
}

class MatchLists : public ListsFile {
 protected:
  // Builds the tree the rows are matched against: the coupler with two sensors on Main, an empty
  // Aux, and the family-26 device on the line, each node starting with its own text.
  void SetUp() override {
    ListsFile::SetUp();
    TreeView& tree = FMain.TreeView1;
    tree.Add("", "ROOT", "ROOT");
    tree.Add("ROOT", kCoupler, "Coup 0");
    tree.Add(kCoupler, "Main " + kCoupler, "Main");
    tree.Add("Main " + kCoupler, kS1, "Temp 0");
    tree.Add("Main " + kCoupler, kS2, "Temp S 1");
    tree.Add(kCoupler, "Aux " + kCoupler, "Aux");
    tree.Add("ROOT", kT, "Ain 0");
  }
};

// Each node takes the name of the listed rows that hold its ROM. The special row is applied after
// the regular ones, so its name is the one kept for kS1. Rows whose ROM finds no node, the blank
// row included, get NO! in all six value columns, while matched rows keep their readings.
TEST_F(MatchLists, NodesTakeListNamesAndRowsWithoutNodeAreMarked) {
  const std::vector<std::string> values = {"21", "", "", "", "", ""};
  auto row = [&](auto& table, int r, const std::string& name, const std::string& rom) {
    PutRow(table, r, {name, "4", rom, std::to_string(r), "P"});
    for (int v = 0; v < 6; ++v) Put(table, 5 + v, r, values[static_cast<std::size_t>(v)]);
  };
  row(MinMod.RegularTable, 0, "Boiler", kS1);
  row(MinMod.RegularTable, 1, "", "");  // a blank row
  row(MinMod.RegularTable, 2, "Gone", "2800000000000000");
  row(MinMod.RegularTable, 3, "Hall", kS2);
  row(MinMod.RegularTable, 4, "Boiler 2", kS1);
  MinMod.RegularCount = 5;
  row(MinMod.SpecialTable, 0, "Boiler fast", kS1);
  MinMod.SpecialCount = 1;

  MatchListsToTree();

  const TreeView& tree = FMain.TreeView1;
  EXPECT_EQ(tree.Node(tree.IndexOfKey(kS1)).Text, "Boiler fast");  // the last row of the device wins
  EXPECT_EQ(tree.Node(tree.IndexOfKey(kS2)).Text, "Hall");
  EXPECT_EQ(tree.Node(tree.IndexOfKey(kT)).Text, "Ain 0");          // not listed
  EXPECT_EQ(tree.Node(tree.IndexOfKey(kCoupler)).Text, "Coup 0");
  for (int r : {1, 2})
    for (int v = 5; v <= 10; ++v) EXPECT_EQ(At(MinMod.RegularTable, v, r), "NO!") << r << "," << v;
  for (int r : {0, 3, 4}) {
    EXPECT_EQ(At(MinMod.RegularTable, 5, r), "21");
    EXPECT_EQ(At(MinMod.RegularTable, 6, r), "");
  }
  EXPECT_EQ(At(MinMod.SpecialTable, 5, 0), "21");
  // Names, node indices and paths of the rows stay as they were.
  EXPECT_EQ(At(MinMod.RegularTable, 0, 2), "Gone");
  EXPECT_EQ(At(MinMod.RegularTable, 1, 0), "4");
  EXPECT_EQ(At(MinMod.RegularTable, 4, 0), "P");
}

// Only the six value columns take NO!; column 11, which holds a staged conversion, stays empty.
TEST_F(MatchLists, SpecialRowWithoutNodeIsMarkedToo) {
  PutRow(MinMod.SpecialTable, 0, {"Lost", "9", "2600000000000001", "0", "P"});
  MinMod.SpecialCount = 1;
  MatchListsToTree();
  for (int v = 5; v <= 10; ++v) EXPECT_EQ(At(MinMod.SpecialTable, v, 0), "NO!");
  EXPECT_EQ(At(MinMod.SpecialTable, 11, 0), "");
}

}  // namespace
