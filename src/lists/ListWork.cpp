// ListWork: rows of the regular list made from tree nodes, and the two list views
// rebuilt whole from their tables. The tables are the source of truth; a view is only
// ever a copy of rows 0 to count - 1.
#include "lists/ListWork.h"

#include <array>
#include <cstddef>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/FMainModel.h"

namespace kelvix {
namespace {

constexpr std::size_t kRomColumn = 2;

// The view in report mode: its headers, then one item per row with the cells as
// sub-items. A selected item whose device (its ROM) still stands at the same place stays
// selected, so a rebuild at the end of a polling cycle does not undo the operator's click
// just before it; any other selection goes, and commands that want one set it again.
template <std::size_t Columns>
void ShowList(ListView& view, const TextTable<Columns, kListRows>& table, std::int16_t count) {
  const int selected = view.SelectedIndex;
  std::string selectedRom;
  const bool hadSelection = selected >= 1 && static_cast<std::size_t>(selected) <= view.Items.size() &&
                            view.Items[static_cast<std::size_t>(selected) - 1].size() > kRomColumn;
  if (hadSelection) selectedRom = view.Items[static_cast<std::size_t>(selected) - 1][kRomColumn];
  view.Items.clear();
  view.Columns = ListHeaders(Columns);
  const int rows = count < 0 ? 0 : (count > kListRows ? kListRows : count);
  view.Items.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> item(Columns);
    for (std::size_t c = 0; c < Columns; ++c) item[c] = table[c][static_cast<std::size_t>(r)];
    view.Items.push_back(std::move(item));
  }
  const bool keep = hadSelection && selected <= rows && table[kRomColumn][static_cast<std::size_t>(selected) - 1] == selectedRom;
  view.SelectedIndex = keep ? selected : 0;
  view.Changed();
  ++FMain.Revision;
}

}  // namespace

void AppendNodeRow(int index) {
  const int n = MinMod.RegularCount;
  // A full table refuses the row before anything changes.
  if (n < 0 || n >= kListRows) throw Failure("the regular list is full (" + std::to_string(kListRows) + " rows)");
  const TreeNode& node = FMain.TreeView1.Node(index);
  const auto r = static_cast<std::size_t>(n);
  auto& t = MinMod.RegularTable;
  t[0][r] = node.Text;
  t[1][r] = std::to_string(index);
  t[2][r] = node.Key;
  t[3][r] = std::to_string(n);
  t[4][r] = FMain.TreeView1.FullPath(index);
  for (std::size_t c = 5; c <= 10; ++c) t[c][r].clear();
  MinMod.RegularCount = static_cast<std::int16_t>(n + 1);
}

void FillRegularFromTree() {
  MinMod.RegularCount = 0;
  int leftOut = 0;
  for (std::size_t f = 0; f <= 2; ++f) {
    const std::string& family = MinMod.FamilyCodes[f];
    if (family.empty()) continue;
    const int nodes = FMain.TreeView1.Count();
    for (int i = 1; i <= nodes; ++i) {
      if (FMain.TreeView1.Node(i).Key.compare(0, 2, family) != 0) continue;
      if (MinMod.RegularCount >= kListRows) {
        ++leftOut;
        continue;
      }
      AppendNodeRow(i);
    }
  }
  // More sensors than rows: the list keeps the first ones in its usual order, and the
  // operator learns that the rest are not polled.
  if (leftOut > 0) {
    MinMod.StatusText = "The regular list holds " + std::to_string(kListRows) + " sensors; " +
                        std::to_string(leftOut) + " more are not listed";
    FMain.Label6.Caption = MinMod.StatusText;
  }
}

void ShowRegularList() { ShowList(FMain.ListView1, MinMod.RegularTable, MinMod.RegularCount); }

void ShowSpecialList() { ShowList(FMain.ListView2, MinMod.SpecialTable, MinMod.SpecialCount); }

}  // namespace kelvix
