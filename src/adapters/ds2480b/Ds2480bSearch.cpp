// The ROM search over the DS2480B's search accelerator: the 1-Wire search algorithm of
// the Maxim application note (ROM_NO, LastDiscrepancy, LastFamilyDiscrepancy,
// LastDeviceFlag), with the chip walking all 64 bit positions of one pass in a single
// exchange of 16 bytes. The search state lives in the caller's state buffer.
#include <array>

#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2480b/Ds2480bCodes.h"
#include "adapters/SearchState.h"

namespace kelvix {

using namespace search;

using namespace ds2480b;

namespace {

constexpr std::uint8_t kSearchRom = 0xF0;

constexpr int kAcceleratorBytes = 16;


// The accelerator's request: for ROM bit n, bit 2n+1 is the direction to take should the
// devices disagree there. Below the last discrepancy the previous path is followed, at it
// the 1 branch is taken this time, above it the 0 branch.
std::array<std::uint8_t, kAcceleratorBytes> SearchRequest(const std::uint8_t* state) {
  std::array<std::uint8_t, kAcceleratorBytes> request{};
  for (int n = 0; n < kRomBits; ++n)
    if (PathBit(state, n)) request[(2 * n + 1) / 8] |= static_cast<std::uint8_t>(1 << ((2 * n + 1) % 8));
  return request;
}

int ReplyBit(const std::uint8_t* reply, int index) { return (reply[index / 8] >> (index % 8)) & 1; }

}  // namespace

std::int16_t Ds2480bAdapter::SearchPass(std::uint8_t* state, SearchStart) {
  const auto request = SearchRequest(state);
  // Reset, the search command as data, the accelerator on, sixteen bytes, accelerator off.
  std::vector<std::uint8_t> out;
  ToCommandMode(out);
  out.push_back(kReset);
  ToDataMode(out);
  AppendData(out, kSearchRom);
  ToCommandMode(out);
  out.push_back(kSearchAcceleratorOn);
  ToDataMode(out);
  for (std::uint8_t byte : request) AppendData(out, byte);
  ToCommandMode(out);
  out.push_back(kSearchAcceleratorOff);

  std::uint8_t reply[2 + kAcceleratorBytes] = {};
  ++searchExchanges_;
  // The search command's eight slots, then three a ROM bit (two read, one write): twelve
  // an accelerator byte. Leaving the accelerator and data mode brings no answer.
  const Ds2480bWork work{1, 8 + 3 * 64, 8, 2};
  if (Exchange(out, reply, sizeof reply, work) != Reply::Ok) return kErrComFailure;
  if ((reply[0] & kResetResponseTag) != kResetResponseTag || reply[1] != kSearchRom) {
    Fail("garbled answer to the search");
    inStep_ = false;
    ClearSearch(state);
    return kErrComFailure;
  }
  switch (reply[0] & kResetResultMask) {
    case kResetShorted:
      Fail("the 1-Wire line is shorted");
      ClearSearch(state);
      return kErrReadWrite;
    case kResetNoPresence:
      ClearSearch(state);
      return 0;
    default:
      break;
  }
  const std::uint8_t* found = reply + 2;
  std::array<std::uint8_t, 8> rom{};
  int lastZero = 0;
  int lastFamilyZero = state[kStateLastFamilyDiscrepancy];
  for (int n = 0; n < kRomBits; ++n) {
    const int discrepancy = ReplyBit(found, 2 * n);
    const int taken = ReplyBit(found, 2 * n + 1);
    if (taken) rom[n / 8] |= static_cast<std::uint8_t>(1 << (n % 8));
    if (discrepancy && !taken) {
      lastZero = n + 1;
      if (lastZero <= 8) lastFamilyZero = lastZero;
    }
  }
  bool allOnes = true;
  for (std::uint8_t b : rom) allOnes = allOnes && b == 0xFF;
  if (allOnes) {
    // Presence, but nobody took part in the search (e.g. an alarm-only device).
    ClearSearch(state);
    return 0;
  }
  // A device that left during the pass leaves the chip answering "no response" to the
  // end: the last bit position then reads as discrepancy and 1.
  const bool brokenOff = ReplyBit(found, 2 * 63) && ReplyBit(found, 2 * 63 + 1);
  if (brokenOff || !RomIsWhole(rom.data())) {
    Fail("search failed (a device left or the answer was corrupted)");
    ClearSearch(state);
    return kErrComFailure;
  }
  NoteFound(state, rom.data(), lastZero, lastFamilyZero);
  return 1;
}

}  // namespace kelvix
