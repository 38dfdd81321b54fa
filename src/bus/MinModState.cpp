/*
 * Defines the single MinMod state and checked access to TopologyTable cells. Any column or row
 * outside the table raises a Failure instead of reaching past the arrays.
 */
#include "bus/MinMod.h"

#include <string>

#include "bus/Failure.h"
#include "form/convert.h"  // ParseInt32 alone: text to number, standard library only

namespace kelvix {

MinModState MinMod;

std::string& TopologyCell(int column, int row) {
  if (column < 0 || column >= kTopologyColumns || row < 0 || row >= kTopologyRows)
    throw Failure("the outline does not fit the topology table (cell " + std::to_string(column) + ", " +
                  std::to_string(row) + ")");
  return MinMod.TopologyTable[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)];
}

// Any text ParseInt32 rejects also counts 0. A cell outside the table still throws Failure.
int TopologyNumber(int column, int row) { return ParseInt32(TopologyCell(column, row)).value_or(0); }

void EmptyTopologyScratchRow() {
  for (int c = 0; c < kTopologyColumns; ++c) TopologyCell(c, 0).clear();
}

}  // namespace kelvix
