// The commands that edit the two lists: add, delete, fill from the tree, save and load,
// the moves within and between the lists, and renaming in either list or in the tree.
// The tables are changed first and the views rebuilt from them.
#include <string>
#include <utility>
#include <vector>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/Report.h"
#include "form/convert.h"
#include "lists/ListWork.h"
#include "lists/LoadSave.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

constexpr std::size_t kFileIdColumn = 3;  // stays with the position when rows move
constexpr int kLastRow = kListRows - 1;

// One list: its table, count, view, rebuild and name for messages.
template <std::size_t Columns>
struct ListRef {
  TextTable<Columns, kListRows>& table;
  std::int16_t& count;
  ListView& view;
  void (*show)();
  const char* name;
};

ListRef<kRegularColumns> RegularList() {
  return {MinMod.RegularTable, MinMod.RegularCount, FMain.ListView1, ShowRegularList, "regular"};
}
ListRef<kSpecialColumns> SpecialList() {
  return {MinMod.SpecialTable, MinMod.SpecialCount, FMain.ListView2, ShowSpecialList, "special"};
}

void ShowStatus(const std::string& text) {
  FMain.Label6.Caption = text;
  ++FMain.Revision;
}

std::string FullListText(const char* name) {
  return std::string("The ") + name + " list is full (" + std::to_string(kListRows) + " rows); nothing was changed";
}

// The table row of the view's selected item, or -1 when no item of the list is selected.
template <std::size_t Columns>
int SelectedRow(const ListRef<Columns>& list) {
  const int index = list.view.SelectedIndex;
  return index >= 1 && index <= list.count ? index - 1 : -1;
}

std::string& Cell(auto& table, std::size_t column, int row) { return table[column][static_cast<std::size_t>(row)]; }

template <std::size_t Columns>
void SwapRowsKeepingFileId(TextTable<Columns, kListRows>& table, int a, int b) {
  for (std::size_t column = 0; column < Columns; ++column)
    if (column != kFileIdColumn) std::swap(Cell(table, column, a), Cell(table, column, b));
}

// Closes the gap of a removed row: the rows after it move up, "File ID" stays in place,
// and the row that falls out of the list keeps its old cells.
template <std::size_t Columns>
void RemoveRow(const ListRef<Columns>& list, int row) {
  for (int k = row; k <= list.count - 2; ++k)
    for (std::size_t column = 0; column < Columns; ++column)
      if (column != kFileIdColumn) Cell(list.table, column, k) = Cell(list.table, column, k + 1);
  --list.count;
}

// Appends the name, node index, ROM and path of a row of one list to the end of the
// other, with empty values and schedule. The caller has checked that there is room.
template <std::size_t From, std::size_t To>
void AppendCarriedRow(const ListRef<From>& from, int row, const ListRef<To>& to) {
  const int target = to.count;
  for (std::size_t column = 0; column < To; ++column) Cell(to.table, column, target).clear();
  for (std::size_t column : {0u, 1u, 2u, 4u}) Cell(to.table, column, target) = Cell(from.table, column, row);
  Cell(to.table, kFileIdColumn, target) = std::to_string(target);
  ++to.count;
}

template <std::size_t From, std::size_t To>
void MoveRowBetweenLists(const ListRef<From>& from, const ListRef<To>& to) {
  const int row = SelectedRow(from);
  if (row < 0) return;
  if (to.count >= kListRows) return ShowStatus(FullListText(to.name));
  AppendCarriedRow(from, row, to);
  RemoveRow(from, row);
  ShowRegularList();
  ShowSpecialList();
}

template <std::size_t Columns>
void MoveUp(const ListRef<Columns>& list) {
  const int row = SelectedRow(list);
  if (row <= 0) return;
  SwapRowsKeepingFileId(list.table, row, row - 1);
  // A row without a name that has reached the end (such as a blank row) leaves the list.
  if (Cell(list.table, 0, list.count - 1).empty()) --list.count;
  list.show();
  list.view.SelectedIndex = row;  // the moved row, now one item higher
  list.view.Changed();
}

template <std::size_t Columns>
void MoveDown(const ListRef<Columns>& list) {
  const int row = SelectedRow(list);
  if (row < 0) return;
  if (row == kLastRow) return ShowStatus(FullListText(list.name));
  SwapRowsKeepingFileId(list.table, row, row + 1);
  if (row == list.count - 1) {
    // The last row moved past the end: a blank row takes its old place, so the log
    // lines below it keep their positions.
    for (std::size_t column = 0; column < Columns; ++column) Cell(list.table, column, row).clear();
    ++list.count;
  }
  for (int k = 0; k < list.count; ++k) Cell(list.table, kFileIdColumn, k) = std::to_string(k);
  list.show();
  list.view.SelectedIndex = row + 2;  // the moved row, now one item lower
  list.view.Changed();
}

// The lists file is one line of fields separated by ",", so a name holding a comma would
// shift every field after it when the file is loaded back, and a line break would cut the
// file short. A name longer than the file takes would make a file that cannot be loaded.
bool RefuseCommaName(const std::string& newText, const std::string& oldName) {
  if (newText.size() > kLongestName) {
    ShowStatus("A name can have at most " + std::to_string(kLongestName) + " bytes (this one has " +
               std::to_string(newText.size()) + "); \"" + oldName + "\" keeps its name");
    return true;
  }
  if (newText.find_first_of(",\r\n") == std::string::npos) return false;
  ShowStatus("A name cannot contain \",\" or a line break (the lists file is one line of fields separated by "
             "\",\"); \"" + oldName + "\" keeps its name");
  return true;
}

// The tree node a row's "T ID" names, or 0 when it names none (blank row, not a number,
// no such node in the current tree).
int NodeOfRow(const std::string& treeId) {
  const auto index = ParseInt32(treeId);
  if (!index || *index < 1 || *index > FMain.TreeView1.Count()) return 0;
  return *index;
}

template <std::size_t Columns>
void RenameListRow(const ListRef<Columns>& list, const std::string& newText) {
  const int row = SelectedRow(list);
  if (row < 0) return;
  // The edited item; the view lags behind the table only if a rebuild failed.
  auto& items = list.view.Items;
  std::vector<std::string>* item = static_cast<std::size_t>(row) < items.size() ? &items[static_cast<std::size_t>(row)] : nullptr;
  if (RefuseCommaName(newText, Cell(list.table, 0, row))) {
    // The view already shows the typed text; put the kept name back.
    if (item && !item->empty()) (*item)[0] = Cell(list.table, 0, row);
    list.view.Changed();
    return;
  }
  Cell(list.table, 0, row) = newText;
  if (item && !item->empty()) (*item)[0] = newText;
  if (const int node = NodeOfRow(Cell(list.table, 1, row))) {
    FMain.TreeView1.SetText(node, newText);
    Cell(list.table, 4, row) = FMain.TreeView1.FullPath(node);
    if (item && item->size() > 4) (*item)[4] = Cell(list.table, 4, row);
  }
  list.view.Changed();
  ++FMain.Revision;
}

// The first row of the list whose "T ID" is the node's index, or -1.
template <std::size_t Columns>
int RowOfNode(const ListRef<Columns>& list, int node) {
  for (int row = 0; row < list.count; ++row) {
    const std::string& treeId = Cell(list.table, 1, row);
    if (!treeId.empty() && ParseInt32(treeId) == node) return row;
  }
  return -1;
}

template <std::size_t Columns>
void RenameRowOfNode(const ListRef<Columns>& list, int row, int node) {
  Cell(list.table, 0, row) = FMain.TreeView1.Node(node).Text;
  Cell(list.table, 4, row) = FMain.TreeView1.FullPath(node);
}

}  // namespace

void Command8_Click() {
  TreeView& tree = FMain.TreeView1;
  const int node = tree.SelectedIndex;
  if (node < 1 || node > tree.Count()) return;
  const std::string family = tree.Node(node).Key.substr(0, 2);
  for (int f = 0; f < 3; ++f) {
    if (family != MinMod.FamilyCodes[static_cast<std::size_t>(f)]) continue;
    if (MinMod.RegularCount >= kListRows) return ShowStatus(FullListText("regular"));
    AppendNodeRow(node);
  }
  ShowRegularList();
}

void Command1_Click() {
  const auto list = RegularList();
  if (FMain.ListView1.Items.empty()) return;
  const int row = SelectedRow(list);
  if (row < 0) return;
  RemoveRow(list, row);
  ShowRegularList();
}

void Command2_Click() {
  MinMod.SpecialCount = 0;
  try {
    FillRegularFromTree();
  } catch (const Failure& failure) {
    ShowStatus(failure.what());
  }
  ShowSpecialList();
  ShowRegularList();
}

// A save or load that fails says why; one that succeeds after it takes the stale
// message away, so the status line never shows an old failure for a good result.
void Command4_Click() {
  try {
    SaveLists();
  } catch (const Failure& failure) {
    ShowProblem(failure.what(), "save");
    return;
  }
  ClearShownFailure("save");
}

void Command5_Click() {
  try {
    LoadListsAndTree();
  } catch (const Failure& failure) {
    ShowProblem(failure.what(), "load");
    return;
  }
  ClearShownFailure("load");
}

void ListView2_ItemClick(int index) {
  FMain.ListView2.SelectedIndex = index;
  ++FMain.Revision;
}

void UpDown1_UpClick() { MoveUp(RegularList()); }
void UpDown1_DownClick() { MoveDown(RegularList()); }
void UpDown2_UpClick() { MoveUp(SpecialList()); }
void UpDown2_DownClick() { MoveDown(SpecialList()); }
void UpDown3_DownClick() { MoveRowBetweenLists(RegularList(), SpecialList()); }
void UpDown3_UpClick() { MoveRowBetweenLists(SpecialList(), RegularList()); }

void ListView1_AfterLabelEdit(const std::string& newText) { RenameListRow(RegularList(), newText); }
void ListView2_AfterLabelEdit(const std::string& newText) { RenameListRow(SpecialList(), newText); }

void TreeView1_AfterLabelEdit(const std::string& newText) {
  TreeView& tree = FMain.TreeView1;
  const int node = tree.SelectedIndex;
  if (node < 1 || node > tree.Count()) return;
  if (RefuseCommaName(newText, tree.Node(node).Text)) {
    ++tree.Revision;  // the view shows the typed text; redraw the kept one
    return;
  }
  tree.SetText(node, newText);
  // Only the first row that holds the node takes the name, regular rows before special.
  if (const int row = RowOfNode(RegularList(), node); row >= 0) {
    RenameRowOfNode(RegularList(), row, node);
  } else if (const int special = RowOfNode(SpecialList(), node); special >= 0) {
    RenameRowOfNode(SpecialList(), special, node);
  }
  ShowRegularList();
  ShowSpecialList();
}

}  // namespace kelvix
