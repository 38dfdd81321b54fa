// The lists file: the network outline and both lists on one line of comma-ended fields,
// and the matching of the listed rows to the tree after a load or a rescan.
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "lists/LoadSave.h"
#include "tree/TreeWork.h"

namespace kelvix {
namespace {

constexpr int kStoredColumns = 5;  // "T Name", "T ID", "ROM", "File ID", "Path"
constexpr int kDeepestLevel = 3;   // devices behind a coupler branch
const std::array<std::string, 6> kNoNode = {"NO!", "NO!", "NO!", "NO!", "NO!", "NO!"};

using StoredRow = std::array<std::string, kStoredColumns>;

// The whole file as read, before any of it reaches the shared tables.
struct ListsFileContents {
  int outlineCount = 0;  // N: rows below "ROOT"
  std::vector<StoredRow> outline;  // TopologyTable rows 0..N+1
  std::vector<StoredRow> regular;
  std::vector<StoredRow> special;
};

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Reads the fields of the file in order, naming the file and field in every complaint.
struct FieldReader {
  const std::vector<std::string>& fields;
  std::string file;
  std::size_t next = 0;

  [[noreturn]] void Fail(const std::string& what) const { throw Failure(file + ": " + what); }

  // A count field: a whole number from 0 to `most`.
  int Count(const std::string& what, int most) {
    if (next >= fields.size()) Fail("the file ends before " + what + " (field " + std::to_string(next + 1) + ")");
    const std::string& text = fields[next];
    const auto value = ParseInt16(text);
    if (!value) Fail("field " + std::to_string(next + 1) + ", " + what + ": \"" + text + "\" is not a number");
    if (*value < 0 || *value > most)
      Fail("field " + std::to_string(next + 1) + ", " + what + ": " + std::to_string(*value) +
           " is outside 0 to " + std::to_string(most));
    ++next;
    return *value;
  }

  // Rows of five fields; a list row's first field is its name.
  std::vector<StoredRow> Rows(int count, const std::string& what, bool named) {
    const std::size_t needed = static_cast<std::size_t>(count) * kStoredColumns;
    if (fields.size() - next < needed)
      Fail(what + " needs " + std::to_string(needed) + " fields from field " + std::to_string(next + 1) +
           ", but the file has only " + std::to_string(fields.size() - next));
    std::vector<StoredRow> rows(static_cast<std::size_t>(count));
    for (auto& row : rows)
      for (std::size_t column = 0; column < row.size(); ++column) {
        // Only a damaged file holds longer fields; taking them would freeze the window
        // while it shows them.
        const std::string& text = fields[next];
        const bool name = named && column == 0;
        const std::size_t longest = name ? kLongestName : kLongestListsField;
        if (text.size() > longest)
          Fail("field " + std::to_string(next + 1) + ", " + what + ": " + std::to_string(text.size()) +
               " bytes, longer than the " + std::to_string(longest) + " a " + (name ? "name" : "field") + " may have");
        row[column] = text;
        ++next;
      }
    return rows;
  }
};

// Walks the outline the way the tree build does, so that a file the build would choke
// on (a missing name, a count that is not a number or overruns its parent, a key that
// stands twice, nesting deeper than a network can be) is refused before anything changes.
void CheckOutline(const ListsFileContents& contents, const FieldReader& reader) {
  const auto& rows = contents.outline;
  const int n = contents.outlineCount;
  // The field that holds the name or count cell of an outline row.
  const auto where = [](int row, int column) {
    return "outline row " + std::to_string(row) + " (field " + std::to_string(2 + kStoredColumns * row + column) + "): ";
  };
  if (ParseInt16(rows[1][1]) != n)
    reader.Fail(where(1, 1) + "the count \"" + rows[1][1] + "\" differs from the outline's length " + std::to_string(n));
  std::set<std::string> keys = {"ROOT"};
  std::array<int, kDeepestLevel + 2> subtreeEnd{};
  int depth = 1;
  subtreeEnd[1] = 1 + n;
  for (int r = 1; depth > 0 && r < subtreeEnd[static_cast<std::size_t>(depth)];) {
    ++r;
    const auto& row = rows[static_cast<std::size_t>(r)];
    const std::string& name = row[static_cast<std::size_t>(depth)];
    if (name.empty()) reader.Fail(where(r, depth) + "no name in column " + std::to_string(depth));
    if (!keys.insert(name).second) reader.Fail(where(r, depth) + "\"" + name + "\" stands twice");
    const std::string& countCell = row[static_cast<std::size_t>(depth) + 1];
    if (!countCell.empty()) {
      if (depth == kDeepestLevel) reader.Fail(where(r, depth + 1) + "\"" + name + "\" is nested too deep to have rows below it");
      const auto count = ParseInt16(countCell);
      if (!count || *count < 0) reader.Fail(where(r, depth + 1) + "the count \"" + countCell + "\" is not a number");
      if (r + *count > subtreeEnd[static_cast<std::size_t>(depth)])
        reader.Fail(where(r, depth + 1) + "the count " + countCell + " runs past the end of its parent");
      ++depth;
      subtreeEnd[static_cast<std::size_t>(depth)] = r + *count;
    }
    while (depth > 0 && r >= subtreeEnd[static_cast<std::size_t>(depth)]) --depth;
  }
}

ListsFileContents ReadListsFile() {
  const std::string file = DataFile(kListsFile);
  const std::vector<std::string> fields = SplitFields(WithoutByteOrderMark(ReadFirstLine(file)));
  FieldReader reader{fields, file};
  ListsFileContents contents;
  // Row N + 1 is the last outline row, and the table ends at row 1000.
  contents.outlineCount = reader.Count("the outline's row count", kTopologyRows - 2);
  contents.outline = reader.Rows(contents.outlineCount + 2, "the outline", false);
  CheckOutline(contents, reader);
  const int regularCount = reader.Count("the regular list's row count", kListRows);
  contents.regular = reader.Rows(regularCount, "the regular list", true);
  const int specialCount = reader.Count("the special list's row count", kListRows);
  contents.special = reader.Rows(specialCount, "the special list", true);
  return contents;
}

// Empties the name to value columns of the rows a load is about to fill and of the old
// rows, so no old reading stays beside a loaded device. The special schedule columns
// stay as they are: a row in the middle of a conversion keeps its state.
template <std::size_t Columns>
void ClearListRows(TextTable<Columns, kListRows>& table, int oldCount, int newCount) {
  const int last = std::min(std::max(oldCount, newCount), kListRows - 1);
  for (int row = 0; row <= last; ++row)
    for (int column = 0; column < kRegularColumns; ++column) table[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)].clear();
}

template <std::size_t Columns>
void PutStoredRows(TextTable<Columns, kListRows>& table, const std::vector<StoredRow>& rows) {
  for (std::size_t row = 0; row < rows.size(); ++row)
    for (std::size_t column = 0; column < kStoredColumns; ++column) table[column][row] = rows[row][column];
}

template <std::size_t Columns>
void AppendStoredRows(std::string& line, const TextTable<Columns, kListRows>& table, int count) {
  line += std::to_string(count) + ",";
  for (int row = 0; row < count; ++row)
    for (std::size_t column = 0; column < kStoredColumns; ++column)
      line += table[column][static_cast<std::size_t>(row)] + ",";
}

// Names the tree node of every listed row; a row without a node is marked in its values.
template <std::size_t Columns>
void MatchRows(TextTable<Columns, kListRows>& table, int count) {
  TreeView& tree = FMain.TreeView1;
  for (std::size_t row = 0; row < static_cast<std::size_t>(count); ++row) {
    const std::string& key = table[2][row];
    const int node = key.empty() ? 0 : tree.IndexOfKey(key);
    if (node != 0) {
      tree.SetText(node, table[0][row]);
    } else {
      for (std::size_t v = 0; v < kNoNode.size(); ++v) table[5 + v][row] = kNoNode[v];
    }
  }
}

}  // namespace

void SaveLists() {
  const auto outlineCount = ParseInt16(MinMod.TopologyTable[1][1]);
  if (!outlineCount || *outlineCount < 0 || *outlineCount > kTopologyRows - 2)
    throw Failure("the network outline holds no valid row count (\"" + MinMod.TopologyTable[1][1] +
                  "\"); the lists were not saved");
  std::string line = std::to_string(*outlineCount) + ",";
  for (int row = 0; row <= *outlineCount + 1; ++row)
    for (int column = 0; column < kTopologyColumns; ++column)
      line += MinMod.TopologyTable[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)] + ",";
  AppendStoredRows(line, MinMod.RegularTable, MinMod.RegularCount);
  AppendStoredRows(line, MinMod.SpecialTable, MinMod.SpecialCount);
  line += "\r\n";
  WriteFileWhole(DataFile(kListsFile), line);
}

void LoadLists() {
  // Everything is read and checked first, so a bad file changes nothing.
  const ListsFileContents contents = ReadListsFile();

  ClearListRows(MinMod.RegularTable, MinMod.RegularCount, static_cast<int>(contents.regular.size()));
  ClearListRows(MinMod.SpecialTable, MinMod.SpecialCount, static_cast<int>(contents.special.size()));
  for (std::size_t row = 0; row < contents.outline.size(); ++row)
    for (std::size_t column = 0; column < kStoredColumns; ++column)
      MinMod.TopologyTable[column][row] = contents.outline[row][column];
  PutStoredRows(MinMod.RegularTable, contents.regular);
  MinMod.RegularCount = static_cast<std::int16_t>(contents.regular.size());
  PutStoredRows(MinMod.SpecialTable, contents.special);
  MinMod.SpecialCount = static_cast<std::int16_t>(contents.special.size());
}

void MatchListsToTree() {
  MatchRows(MinMod.RegularTable, MinMod.RegularCount);
  MatchRows(MinMod.SpecialTable, MinMod.SpecialCount);
}

void LoadListsAndTree() {
  LoadLists();
  MinMod.AllCount = 0;
  MinMod.ScanCount = 0;
  BuildTreeView();
  MatchListsToTree();
  ShowRegularList();
  ShowSpecialList();
}

}  // namespace kelvix
