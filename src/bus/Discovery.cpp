// Placeholder: filled in by the work on this module.
#include "bus/MinMod.h"

namespace kelvix {

void OpenSessionAndDiscover() {}
void SearchBranch() {}
void AppendScanToAll() {}
void FormatScanRoms() {}
std::string RomText(const RomRow&) { return {}; }

}  // namespace kelvix
