// Placeholder: filled in by the work on this module.
#include "bus/MinMod.h"

namespace kelvix {

void BuildTopology(bool) {}
void DropKnownRoms() {}
void CompactScanRoms() {}
void InsertScanRows() {}
void ShiftTopologyRows(int, int) {}

}  // namespace kelvix
