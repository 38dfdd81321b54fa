// The network outline: the search results of each branch become rows of TopologyTable,
// inserted in pre-order under the node that BranchPath names.
#include <algorithm>
#include <string>

#include "bus/CoupWorks.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/FMainModel.h"
#include "form/convert.h"

namespace kelvix {

namespace {

constexpr int kScratchRow = 0;
constexpr int kRootRow = 1;
constexpr int kFirstDeviceRow = 2;
constexpr int kLastRow = kTopologyRows - 1;

bool IsCouplerName(const std::string& name) { return name.rfind("1F", 0) == 0; }

}  // namespace

void BuildTopology(bool twoLevels) {
  auto& m = MinMod;
  // The first search must see the adapter's line alone.
  if (twoLevels) OpenAllLines();
  SearchBranch();
  DropKnownRoms();
  CompactScanRoms();
  AppendScanToAll();
  FormatScanRoms();
  m.BranchPath[0] = TopologyCell(0, kRootRow);
  m.PathDepth = 1;
  InsertScanRows();

  if (twoLevels) {
    // The table grows under each coupler, so the bound is read again for every row.
    for (int i = kFirstDeviceRow; i < TopologyNumber(1, kRootRow) + 2; ++i) {
      const std::string name = TopologyCell(1, i);
      if (!IsCouplerName(name)) continue;
      TopologyCell(2, i) = "0";
      m.ScanRomText[0] = "Main " + name;
      m.ScanRomText[1] = "Aux " + name;
      m.ScanCount = 2;
      m.BranchPath[0] = "ROOT";
      m.BranchPath[1] = name;
      m.PathDepth = 2;
      InsertScanRows();
      TopologyCell(3, i + 1) = "0";
      TopologyCell(3, i + 2) = "0";
      ScanCouplerBranches();
    }
  }

  FMain_Load();
  FMain.Label6.Caption = m.StatusText;
  ++FMain.Revision;
}

void DropKnownRoms() {
  auto& m = MinMod;
  if (m.ScanCount <= 0 || m.AllCount <= 0) return;
  const auto knownEnd = m.AllRoms.begin() + m.AllCount;
  for (int v = 0; v < m.ScanCount; ++v) {
    auto& row = m.ScanRoms[static_cast<std::size_t>(v)];
    if (std::find(m.AllRoms.begin(), knownEnd, row) != knownEnd) row.fill(0);
  }
}

void CompactScanRoms() {
  auto& m = MinMod;
  int kept = 0;
  for (int v = 0; v < m.ScanCount; ++v) {
    auto& row = m.ScanRoms[static_cast<std::size_t>(v)];
    if (row[0] == 0) continue;  // a dropped row
    if (v != kept) {
      m.ScanRoms[static_cast<std::size_t>(kept)] = row;
      row.fill(0);
    }
    ++kept;
  }
  m.ScanCount = static_cast<std::int16_t>(kept);
}

void InsertScanRows() {
  auto& m = MinMod;
  if (m.PathDepth < 0 || m.PathDepth >= kTopologyColumns)
    throw Failure("insertion path of depth " + std::to_string(m.PathDepth) + " is too deep");
  EmptyTopologyScratchRow();

  // Walk down the path; the scratch row remembers the row of each path node so that
  // their counts can be raised afterwards.
  int r = kRootRow;
  int d = 0;
  int s = kFirstDeviceRow;
  while (d < m.PathDepth) {
    while (r < s && TopologyCell(d, r) != m.BranchPath[static_cast<std::size_t>(d)]) ++r;
    ++d;
    TopologyCell(d, kScratchRow) = std::to_string(r);
    s = r + TopologyNumber(d, r) + 1;  // the row just after this node's subtree
  }

  ShiftTopologyRows(s, m.ScanCount);
  for (int k = 0; k < m.ScanCount; ++k) TopologyCell(d, s + k) = m.ScanRomText[static_cast<std::size_t>(k)];
  for (int v = d; v >= 1; --v) {
    const int a = TopologyNumber(v, kScratchRow);
    TopologyCell(v, a) = std::to_string(TopologyNumber(v, a) + m.ScanCount);
  }
  EmptyTopologyScratchRow();
}

void ShiftTopologyRows(int start, int n) {
  if (n == 0) return;
  const int last = TopologyNumber(1, kRootRow) + 1;
  if (last + n > kLastRow)
    throw Failure("the outline would grow past the " + std::to_string(kTopologyRows) + " rows of its table");
  for (int i = last; i >= start; --i) {
    for (int c = 0; c < kTopologyColumns; ++c) {
      TopologyCell(c, i + n) = std::move(TopologyCell(c, i));
      TopologyCell(c, i).clear();
    }
  }
}

}  // namespace kelvix
