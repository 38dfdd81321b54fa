// The three steps every branch of a discovery uses: search the reachable devices,
// remember them, turn them into ROM texts.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"

namespace kelvix {

int DiscoveryRetries() {
  // Floor division: a negative setting must not round up to an extra attempt.
  const int limit = MinMod.RetryLimit;
  return limit >= 0 ? limit / 10 : -((-limit + 9) / 10);
}

namespace {

constexpr std::int16_t kCallSucceeded = 1;

// One whole search of the reachable devices into ScanRoms. False when nothing answers,
// the adapter reports an error part-way or the search meets a device twice. `cut` tells
// whether more devices answered than the search may take.
bool SearchOnce(bool& cut) {
  cut = false;
  auto& m = MinMod;
  std::int16_t r = TMFirst(m.SessionHandle, m.StateBuffer.data());
  if (r != kCallSucceeded) return false;
  m.ScanCount = 0;
  // ScanRoms has room for 101 rows whatever MaxDevices says.
  const int limit = std::min<int>(m.MaxDevices, static_cast<int>(m.ScanRoms.size()));
  while (m.ScanCount < limit && r == kCallSucceeded) {
    auto& row = m.ScanRoms[static_cast<std::size_t>(m.ScanCount)];
    row[0] = 0;  // asks TMRom to copy the current ROM out rather than load it
    r = TMRom(m.SessionHandle, m.StateBuffer.data(), row.data());
    if (r != kCallSucceeded) return false;
    // A read error on a noisy line can send the search back to a device it has already
    // passed; a pass that meets one twice has gone astray and is searched again, so no
    // device is ever listed twice.
    const auto begin = m.ScanRoms.begin();
    if (std::find(begin, begin + m.ScanCount, row) != begin + m.ScanCount) return false;
    r = TMNext(m.SessionHandle, m.StateBuffer.data());
    if (r < 0) return false;
    ++m.ScanCount;
  }
  cut = r == kCallSucceeded;
  return true;
}

}  // namespace

void SearchBranch() {
  for (int attempt = 0;; ++attempt) {
    bool cut = false;
    if (SearchOnce(cut)) {
      // The limit stands, but a reachable device must not go missing unsaid.
      if (cut) {
        MinMod.StatusText = "More than " + std::to_string(MinMod.ScanCount) +
                            " devices answer on one line or branch; only the first " +
                            std::to_string(MinMod.ScanCount) + " are listed";
        std::fprintf(stderr, "kelvix: %s\n", MinMod.StatusText.c_str());
      }
      return;
    }
    if (attempt > DiscoveryRetries()) throw Failure("the branch search kept failing");
    MinMod.StatusText = "NSEARCHERR " + std::to_string(attempt);
  }
}

void AppendScanToAll() {
  auto& m = MinMod;
  if (m.ScanCount <= 0) return;
  if (m.AllCount + m.ScanCount > static_cast<int>(m.AllRoms.size())) {
    // No retry message says this one: the status line must.
    m.StatusText = "Discovery failed: more than " + std::to_string(m.AllRoms.size()) +
                   " devices in the network; at most " + std::to_string(m.AllRoms.size()) + " can be listed";
    throw Failure(m.StatusText);
  }
  std::copy_n(m.ScanRoms.begin(), m.ScanCount, m.AllRoms.begin() + m.AllCount);
  m.AllCount = static_cast<std::int16_t>(m.AllCount + m.ScanCount);
}

void FormatScanRoms() {
  auto& m = MinMod;
  for (int k = 0; k < m.ScanCount; ++k)
    m.ScanRomText[static_cast<std::size_t>(k)] = RomText(m.ScanRoms[static_cast<std::size_t>(k)]);
}

std::string RomText(const RomRow& rom) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(16);
  for (const std::int16_t entry : rom) {
    const unsigned byte = static_cast<unsigned>(entry) & 0xFFu;
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0Fu];
  }
  return text;
}

}  // namespace kelvix
