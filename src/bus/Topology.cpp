// The rows of the network outline: the search results of a branch become rows of
// TopologyTable, inserted in pre-order under the node that BranchPath names.
#include <algorithm>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"

namespace kelvix {

namespace {

constexpr int kScratchRow = 0;
constexpr int kRootRow = 1;
constexpr int kFirstDeviceRow = 2;
constexpr int kLastRow = kTopologyRows - 1;

}  // namespace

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
