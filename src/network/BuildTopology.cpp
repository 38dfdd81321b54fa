// The outline of the network: the first search, then each coupler's two branches,
// inserted in pre-order under the node that BranchPath names; the window's tree follows.
#include <string>

#include "bus/CoupWorks.h"
#include "bus/MinMod.h"
#include "form/FMainModel.h"
#include "network/Discovery.h"

namespace kelvix {

namespace {

constexpr int kRootRow = 1;
constexpr int kFirstDeviceRow = 2;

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

}  // namespace kelvix
