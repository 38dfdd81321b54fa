// Session start, the coupler probe and the three steps every branch of a discovery
// uses: search the reachable devices, remember them, turn them into ROM texts.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"

namespace kelvix {

namespace {

constexpr std::int16_t kFamilyDS2409 = 0x1F;  // MicroLAN coupler
constexpr std::int16_t kCallSucceeded = 1;
constexpr std::int16_t kNoFurtherDevice = 0;

// Both retried loops of a discovery allow this many retries after the first attempt,
// so a retry setting meant for single exchanges does not stall a whole discovery.
// Floor division: a negative setting must not round up to an extra attempt.
int DiscoveryRetries() {
  const int limit = MinMod.RetryLimit;
  return limit >= 0 ? limit / 10 : -((-limit + 9) / 10);
}

// One try at opening the session: the handle, the adapter, at least one device on the
// line, and the family search set up for the coupler probe. Each call only when the
// ones before it answered.
bool StartSessionOnce() {
  auto& m = MinMod;
  m.SessionHandle = TMExtendedStartSession(m.PortNum, m.PortType, nullptr);
  if (m.SessionHandle <= 0) return false;
  if (TMSetup(m.SessionHandle) != kCallSucceeded) return false;
  if (TMFirst(m.SessionHandle, m.StateBuffer.data()) != kCallSucceeded) return false;
  return TMFamilySearchSetup(m.SessionHandle, m.StateBuffer.data(), kFamilyDS2409) == kCallSucceeded;
}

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

void OpenSessionAndDiscover() {
  auto& m = MinMod;
  // A discovery always starts from an empty outline: a smaller table loaded from the
  // lists file must not leave stale cells beyond its rows for the new outline to pick up.
  for (auto& column : m.TopologyTable) std::fill(column.begin(), column.end(), std::string());
  m.TopologyTable[0][1] = "ROOT";
  m.TopologyTable[1][1] = "0";

  for (int attempt = 0;; ++attempt) {
    if (StartSessionOnce()) break;
    if (attempt > DiscoveryRetries()) throw Failure("the 1-Wire session could not be started");
    // The failed attempt's session is not ended; the next attempt opens a new one.
    m.StatusText = "INITERR " + std::to_string(attempt);
  }

  // The family search was aimed at couplers; whatever answers first tells one level
  // from two. An error here is taken as a found device and its ROM decides.
  const std::int16_t r = TMNext(m.SessionHandle, m.StateBuffer.data());
  if (r == kNoFurtherDevice) {
    BuildTopology(false);
    return;
  }
  m.FamilyProbe[0] = 0;
  TMRom(m.SessionHandle, m.StateBuffer.data(), m.FamilyProbe.data());
  BuildTopology(m.FamilyProbe[0] == kFamilyDS2409);
}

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
