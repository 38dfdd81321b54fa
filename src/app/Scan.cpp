// kelvix --scan: what is on the bus, without starting the window or polling.
#include "app/Scan.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

#include "bus/MinMod.h"
#include "form/Report.h"
#include "form/convert.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {

namespace {

// Rows 0 (the scratch row) to N + 1, N being the ROOT row's count; the layout the lists
// file uses for the outline.
void WriteOutline(std::ostream& out) {
  const auto& table = MinMod.TopologyTable;
  const int used = ParseInt32(table[1][1]).value_or(0);
  const int last = std::min(used + 1, kTopologyRows - 1);
  for (int r = 0; r <= std::max(last, 1); ++r) {
    for (int c = 0; c < kTopologyColumns; ++c) {
      if (c > 0) out << ',';
      out << table[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
    }
    out << '\n';
  }
}

int Depth(const TreeView& tree, int index) {
  int depth = 0;
  for (int p = tree.Node(index).Parent; p != 0; p = tree.Node(p).Parent) ++depth;
  return depth;
}

void WriteTree(std::ostream& out) {
  const auto& tree = FMain.TreeView1;
  for (int i = 1; i <= tree.Count(); ++i) {
    const TreeNode& node = tree.Node(i);
    out << std::string(static_cast<std::size_t>(2 * Depth(tree, i)), ' ') << node.Text << " [" << node.Key << ']';
    if (!node.Tag.empty()) out << " tag " << node.Tag;
    out << '\n';
  }
}

}  // namespace

int ScanNetwork(std::ostream& out, std::ostream& err) {
  SetStartUpDefaults();
  bool found = true;
  try {
    OpenSessionAndDiscover();
    BuildTreeView();
  } catch (const std::exception& failure) {
    // The outline keeps what the discovery got to; the tree is built from whole ones only.
    found = false;
    err << "kelvix: discovery failed: " << failure.what() << '\n';
  }
  WriteOutline(out);
  out << '\n';
  if (found) WriteTree(out);
  out << StatusInWords(MinMod.StatusText) << '\n';
  out.flush();
  return found ? 0 : 1;
}

int RunScan(const Options&) { return ScanNetwork(std::cout, std::cerr); }

}  // namespace kelvix
