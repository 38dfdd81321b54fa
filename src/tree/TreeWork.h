#pragma once
// TreeWork: the topology tree built from TopologyTable, node names and tag codes.
#include <array>
#include <cstdint>
#include <string>

namespace kelvix {

struct TreeWorkState {
  std::array<std::int16_t, 11> KindCounters{};
};
extern TreeWorkState TreeWork;

// Rebuilds TreeView1 whole from TopologyTable. Throws Failure (e.g. a duplicate key).
void BuildTreeView();
// The node text for a table name ("Coup 0", "Temp 3", "Main", ...); counts the kind.
std::string MakeNodeText(const std::string& name);
// The tag code of the tree node with this 1-based index.
std::string BuildTagCode(int index);

}  // namespace kelvix
