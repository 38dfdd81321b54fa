#pragma once
// The ROM search's state as the adapters that run the search themselves keep it in the
// caller's state buffer: the 1-Wire search algorithm's ROM_NO, LastDiscrepancy,
// LastFamilyDiscrepancy and LastDeviceFlag. One layout for all of them, so a family search
// or a ROM put into the buffer means the same whichever adapter runs.
#include <cstdint>

#include "adapters/Adapter.h"

namespace kelvix::search {

constexpr int kStateRom = 0;                    // ROM_NO[8], family code first
constexpr int kStateLastDiscrepancy = 8;        // 1..64, 0 = none
constexpr int kStateLastFamilyDiscrepancy = 9;
constexpr int kStateLastDevice = 10;
constexpr int kRomBits = 64;

inline int RomBit(const std::uint8_t* rom, int n) { return (rom[n / 8] >> (n % 8)) & 1; }

// The next pass starts a new search.
inline void ClearSearch(std::uint8_t* state) {
  state[kStateLastDiscrepancy] = 0;
  state[kStateLastFamilyDiscrepancy] = 0;
  state[kStateLastDevice] = 0;
}

// The next pass follows the family's path as far as any device shares it.
inline void SetUpFamilySearch(std::uint8_t* state, std::int16_t family) {
  state[kStateRom] = static_cast<std::uint8_t>(family & 0xFF);
  for (int i = 1; i < 8; ++i) state[kStateRom + i] = 0;
  state[kStateLastDiscrepancy] = kRomBits;
  state[kStateLastFamilyDiscrepancy] = 0;
  state[kStateLastDevice] = 0;
}

// The direction a pass takes at ROM bit n (0-based) where the devices disagree: the last
// ROM found below the last discrepancy, 1 at it this time, 0 above it.
inline int PathBit(const std::uint8_t* state, int n) {
  const int position = n + 1;
  const int lastDiscrepancy = state[kStateLastDiscrepancy];
  if (position < lastDiscrepancy) return RomBit(state + kStateRom, n);
  return position == lastDiscrepancy ? 1 : 0;
}

// Whether a ROM read in a search is whole: its CRC holds and it is not all zeros (a
// shorted line reads as zeros).
inline bool RomIsWhole(const std::uint8_t* rom) {
  std::uint8_t crc = 0;
  for (int i = 0; i < 8; ++i) crc = Crc8Byte(crc, rom[i]);
  return crc == 0 && rom[0] != 0;
}

// A pass found rom; lastZero is the highest position where it took the 0 branch of a
// discrepancy (0: none, this was the last device).
inline void NoteFound(std::uint8_t* state, const std::uint8_t* rom, int lastZero, int lastFamilyZero) {
  for (int i = 0; i < 8; ++i) state[kStateRom + i] = rom[i];
  state[kStateLastDiscrepancy] = static_cast<std::uint8_t>(lastZero);
  state[kStateLastFamilyDiscrepancy] = static_cast<std::uint8_t>(lastFamilyZero);
  state[kStateLastDevice] = lastZero == 0 ? 1 : 0;
}

// TMRom's exchange: rom[0] == 0 reads the state's ROM into rom, otherwise rom is written
// into the state.
inline void ExchangeRom(std::uint8_t* state, std::int16_t* rom) {
  if (rom[0] == 0) {
    for (int i = 0; i < 8; ++i) rom[i] = state[kStateRom + i];
  } else {
    for (int i = 0; i < 8; ++i) state[kStateRom + i] = static_cast<std::uint8_t>(rom[i] & 0xFF);
  }
}

}  // namespace kelvix::search
