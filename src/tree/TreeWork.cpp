// The topology tree: built whole from TopologyTable, one node per used row, each node
// named for the operator and tagged with the bytes that switch its branch on.
#include "tree/TreeWork.h"

#include <string>
#include <vector>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/FMainModel.h"
#include "form/convert.h"

namespace kelvix {

TreeWorkState TreeWork;

namespace {

constexpr int kScratchRow = 0;
constexpr int kRootRow = 1;

// Families that get a numbered name, with the counter each one numbers on.
constexpr int kFamilyDS2409 = 0x1F;
constexpr int kFamilyDS18B20 = 0x28;
constexpr int kFamilyDS2438 = 0x26;
constexpr int kFamilyDS18S20 = 0x10;
constexpr int kCouplerCounter = 0;
constexpr int kThermometerCounter = 1;
constexpr int kMonitorCounter = 2;  // DS2438 and DS18S20 share it

// Tag code pieces: Match ROM and the coupler's branch commands.
constexpr const char* kMatchRomHex = "55";
constexpr const char* kDirectOnMainHex = "A5";
constexpr const char* kSmartOnAuxHex = "33FFFFFF";  // command, stimulus, presence, confirmation

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The value of the first two characters read as a hexadecimal number; as far as they are
// hexadecimal digits, 0 when the first is not.
int FamilyOf(const std::string& name) {
  int value = 0;
  for (std::size_t i = 0; i < 2 && i < name.size(); ++i) {
    const char c = name[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else break;
    value = value * 16 + digit;
  }
  return value;
}

std::string Numbered(const char* prefix, int counter) {
  auto& count = TreeWork.KindCounters[static_cast<std::size_t>(counter)];
  return prefix + std::to_string(count++);
}

}  // namespace

void BuildTreeView() {
  auto& m = MinMod;
  auto& tree = FMain.TreeView1;
  EmptyTopologyScratchRow();
  TopologyCell(0, kScratchRow) = "0";

  tree.Clear();
  ShowFMain();
  tree.SetExpanded(tree.Add("", "ROOT", "ROOT"), true);

  // Row 0 holds, for each open depth n, the last row of that node's subtree; a row whose
  // cell right of the name is filled opens a new depth.
  int r = kRootRow;
  m.BranchPath[0] = "ROOT";
  int n = 1;
  TopologyCell(1, kScratchRow) = std::to_string(r + TopologyNumber(1, kRootRow));
  while (r < TopologyNumber(n, kScratchRow)) {
    ++r;
    const std::string name = TopologyCell(n, r);
    const int index = tree.Add(m.BranchPath[static_cast<std::size_t>(n - 1)], name, MakeNodeText(name));
    tree.SetExpanded(index, true);
    tree.SetTag(index, BuildTagCode(index));
    if (!TopologyCell(n + 1, r).empty()) {
      m.BranchPath[static_cast<std::size_t>(n)] = name;
      ++n;
      TopologyCell(n, kScratchRow) = std::to_string(r + TopologyNumber(n, r));
    }
    while (n > 0 && r >= TopologyNumber(n, kScratchRow)) {
      --n;
      m.BranchPath[static_cast<std::size_t>(n)].clear();
    }
  }
  EmptyTopologyScratchRow();
  TreeWork.KindCounters.fill(0);
  ++FMain.Revision;
}

std::string MakeNodeText(const std::string& name) {
  if (StartsWith(name, "Main")) return "Main";
  if (StartsWith(name, "Aux")) return "Aux";
  switch (FamilyOf(name)) {
    case kFamilyDS2409: return Numbered("Coup ", kCouplerCounter);
    case kFamilyDS18B20: return Numbered("Temp ", kThermometerCounter);
    case kFamilyDS2438: return Numbered("Ain ", kMonitorCounter);
    case kFamilyDS18S20: return Numbered("Temp S ", kMonitorCounter);
    default: return name;
  }
}

std::string BuildTagCode(int index) {
  const auto& tree = FMain.TreeView1;
  const TreeNode& node = tree.Node(index);
  if (node.Key == "ROOT" || StartsWith(node.Key, "1F") || StartsWith(node.Key, "Main") ||
      StartsWith(node.Key, "Aux"))
    return {};

  // The ancestors below the root, parent first.
  std::vector<std::string> ancestors;
  for (int p = node.Parent; p != 0 && tree.Node(p).Parent != 0; p = tree.Node(p).Parent)
    ancestors.push_back(tree.Node(p).Key);

  // From the ancestor nearest the root down to the parent: select the coupler, then
  // switch on the branch the device hangs on.
  std::string tag;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (StartsWith(*it, "1F")) tag += kMatchRomHex + *it;
    else if (StartsWith(*it, "Main")) tag += kDirectOnMainHex;
    else if (StartsWith(*it, "Aux")) tag += kSmartOnAuxHex;
  }
  return tag;
}

}  // namespace kelvix
