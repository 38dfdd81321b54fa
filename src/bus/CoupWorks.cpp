// Placeholder: filled in by the work on this module.
#include "bus/CoupWorks.h"

namespace kelvix {

void OpenAllLines() {}
void CloseMainLine(const std::string&) {}
void CloseAuxLine(const std::string&) {}
void ScanCouplerBranches() {}
std::array<std::uint8_t, 8> RomBytesFromText(const std::string&) { return {}; }

}  // namespace kelvix
