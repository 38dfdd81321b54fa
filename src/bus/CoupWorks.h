#pragma once
// CoupWorks: DS2409 coupler switching and the search of a coupler's two branches.
#include <array>
#include <cstdint>
#include <string>

namespace kelvix {

// Skip ROM + All Lines Off, confirmed by reading 0x66 back. Throws Failure.
void OpenAllLines();
// Match ROM + Direct-on Main on the coupler with this ROM text, confirmed by 0xA5. Throws Failure.
void CloseMainLine(const std::string& rom);
// Match ROM + Smart-on Aux, confirmed by 0x33. Throws Failure.
void CloseAuxLine(const std::string& rom);
// Searches both branches of the coupler BranchPath(1) and inserts what they add. Throws Failure.
void ScanCouplerBranches();

// The eight ROM bytes of a ROM text, family code first. Throws Failure when the first
// sixteen characters are not hexadecimal digits.
std::array<std::uint8_t, 8> RomBytesFromText(const std::string& rom);

}  // namespace kelvix
