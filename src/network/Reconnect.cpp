#include "network/Reconnect.h"

#include <string>

#include "bus/Clock.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"

namespace kelvix {
namespace {

// Seconds between tries: often enough that polling resumes soon after the adapter
// answers, seldom enough that a missing serial port is not opened on every 50 ms tick.
constexpr double kSecondsBetweenTries = 5.0;
// Discoveries made at most to find two in a row that agree, once one met errors.
constexpr int kMostDiscoveries = 5;

bool lost = false;
bool tried = false;
double lastTry = 0.0;

}  // namespace

void DiscoverOrKeepOutline(const std::function<void()>& discovery) {
  auto& m = MinMod;
  const auto saved = m.TopologyTable;
  const std::string quiet = m.StatusText;
  try {
    discovery();
    // A discovery that had to retry ran on a line that damaged bits: a search can then
    // end with a network that is missing devices and still looks whole. It is repeated
    // until two discoveries in a row agree, and only then replaces the outline.
    if (m.StatusText != quiet) {
      // Two successful discoveries must agree; a repeat that fails outright is one of
      // the tries and is passed over.
      auto last = m.TopologyTable;
      std::string message = m.StatusText;
      bool agreed = false;
      for (int run = 1; run < kMostDiscoveries && !agreed; ++run) {
        TMEndSession(m.SessionHandle);
        m.AllCount = 0;
        m.ScanCount = 0;
        m.StatusText = quiet;
        try {
          discovery();
        } catch (const Failure&) {
          continue;
        }
        agreed = m.TopologyTable == last;
        last = m.TopologyTable;
        if (m.StatusText != quiet) message = m.StatusText;
      }
      m.StatusText = message;  // the retries stay on record
      if (!agreed) {
        m.StatusText = "Discovery met errors and no two of " + std::to_string(kMostDiscoveries) +
                       " discoveries found the same network; the outline is kept as it was";
        throw Failure(m.StatusText);
      }
    }
  } catch (const Failure&) {
    m.TopologyTable = saved;
    NoteSessionLost();
    throw;
  }
  NoteSessionOpen();
}

void NoteSessionLost() {
  lost = true;
  tried = false;
}

void NoteSessionOpen() { lost = false; }

bool SessionLost() { return lost; }

bool ReopenLostSession() {
  if (!lost) return true;
  const double now = SecondsSinceMidnight();
  // The clock starts again at midnight; a try "in the future" means a new day.
  if (tried && now >= lastTry && now - lastTry < kSecondsBetweenTries) return false;
  tried = true;
  lastTry = now;
  auto& m = MinMod;
  m.SessionHandle = TMExtendedStartSession(m.PortNum, m.PortType, nullptr);
  if (m.SessionHandle <= 0 || TMSetup(m.SessionHandle) != 1) return false;
  lost = false;
  return true;
}

}  // namespace kelvix
