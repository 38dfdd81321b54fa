// Placeholder: filled in by the work on this module.
#include "sensors/BusSteps.h"

namespace kelvix {

std::string TagCodeOf(const std::string&) { return {}; }
void ExecuteTagCode(const std::string&, bool, TransferBuffer&) {}
void PutAddressedBlock(TransferBuffer&, const std::string&) {}
void SendBlockWithRetry(TransferBuffer&, int, const std::string&, const std::string&) {}
bool ReadPageWithCrc(ScratchpadBuffer&) { return false; }
std::string FormatReading(double) { return {}; }
int FamilyOf(const std::string&) { return 0; }

}  // namespace kelvix
