// The two rescan commands and the tree's node click.
#include <algorithm>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "network/Discovery.h"
#include "network/Reconnect.h"
#include "bus/Tmex.h"
#include "form/Report.h"
#include "form/convert.h"
#include "lists/ListWork.h"
#include "lists/LoadSave.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {

namespace {

// What StatusText holds after a clean discovery, as at start-up.
const std::string kCleanStatus = "0";

// A regular cycle lets window events run while it waits on the bus; a rescan then
// would end the session the cycle is reading through. The cycle empties the status line
// at every reading, so the refusal is held for the rest of the tick: the operator must
// be able to read why the click did nothing.
bool RefusedDuringPolling() {
  if (!FMain.InTick) return false;
  const std::string refusal = "Rescan refused: a polling cycle is running; try again when it has ended";
  ShowProblem(refusal);
  HoldNotice(refusal);
  return true;
}

// Ends the session, forgets the last discovery, discovers afresh and rebuilds the tree.
// Raises Failure from any step; the tree is rebuilt only after a discovery that succeeded,
// and a discovery that failed leaves the outline as it was.
void Rediscover() {
  auto& m = MinMod;
  // A success after a failure must not go on showing the failure's messages.
  m.StatusText = kCleanStatus;
  DiscoverOrKeepOutline([&m] {
    TMEndSession(m.SessionHandle);
    m.AllCount = 0;
    m.ScanCount = 0;
    // The scratch row, the ROOT row and every row in use.
    const int last = std::clamp(ParseInt32(m.TopologyTable[1][1]).value_or(0) + 1, 1, kTopologyRows - 1);
    for (auto& column : m.TopologyTable)
      std::fill(column.begin(), column.begin() + last + 1, std::string());
    OpenSessionAndDiscover();
  });
  BuildTreeView();
}

}  // namespace

void Command6_Click() {
  if (RefusedDuringPolling()) return;
  FMain.Label6.Caption.clear();
  ++FMain.Revision;
  try {
    Rediscover();
    FillRegularFromTree();
    ShowRegularList();
    MinMod.SpecialCount = 0;
    ShowSpecialList();
  } catch (const Failure& failure) {
    // The old outline, tree and lists stay; the status line says why.
    ShowFailure("rescan failed", failure, kCleanStatus);
    return;
  }
  FMain.Label6.Caption = MinMod.StatusText;
  ++FMain.Revision;
}

void Command7_Click() {
  if (RefusedDuringPolling()) return;
  FMain.Label6.Caption.clear();
  ++FMain.Revision;
  try {
    Rediscover();
    MatchListsToTree();
  } catch (const Failure& failure) {
    ShowFailure("tree rescan failed", failure, kCleanStatus);
  }
  ++FMain.Revision;
}

void TreeView1_NodeClick(int index) {
  auto& tree = FMain.TreeView1;
  if (index < 1 || index > tree.Count()) return;
  tree.SelectedIndex = index;
  FMain.Label6.Caption = tree.Node(index).Key;
  ++FMain.Revision;
}

}  // namespace kelvix
