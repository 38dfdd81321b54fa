// The two rescan commands and the tree's node click.
#include <algorithm>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/ListWork.h"
#include "lists/LoadSave.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"
#include "form/convert.h"

namespace kelvix {

namespace {

// A regular cycle lets window events run while it waits on the bus; a rescan then
// would end the session the cycle is reading through.
bool RefusedDuringPolling() {
  if (!FMain.InTick) return false;
  FMain.Label6.Caption = "Rescan refused: a polling cycle is running; try again when it has ended";
  ++FMain.Revision;
  return true;
}

// Ends the session, forgets the last discovery, discovers afresh and rebuilds the tree.
// Raises Failure from any step; the tree is rebuilt only after a discovery that succeeded.
void Rediscover() {
  auto& m = MinMod;
  TMEndSession(m.SessionHandle);
  m.AllCount = 0;
  m.ScanCount = 0;
  // The scratch row, the ROOT row and every row in use.
  const int last = std::clamp(ParseInt32(m.TopologyTable[1][1]).value_or(0) + 1, 1, kTopologyRows - 1);
  for (auto& column : m.TopologyTable)
    std::fill(column.begin(), column.begin() + last + 1, std::string());
  OpenSessionAndDiscover();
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
  } catch (const Failure&) {
    // StatusText holds the last retry message; the old tree and lists stay.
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
  } catch (const Failure&) {
    // The status line stays as the discovery left it.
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
