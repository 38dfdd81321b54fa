// Discovery: the session started (with bounded retries), the coupler probe, and the
// outline built from what the searches find.
#include <algorithm>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "network/Discovery.h"

namespace kelvix {

namespace {

constexpr std::int16_t kFamilyDS2409 = 0x1F;  // MicroLAN coupler
constexpr std::int16_t kCallSucceeded = 1;
constexpr std::int16_t kNoFurtherDevice = 0;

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

}  // namespace kelvix
