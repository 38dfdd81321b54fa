#include "bus/Reconnect.h"

#include "bus/Clock.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"

namespace kelvix {
namespace {

// Seconds between tries: often enough that polling resumes soon after the adapter
// answers, seldom enough that a missing serial port is not opened on every 50 ms tick.
constexpr double kSecondsBetweenTries = 5.0;

bool lost = false;
bool tried = false;
double lastTry = 0.0;

}  // namespace

void DiscoverOrKeepOutline(const std::function<void()>& discovery) {
  const auto saved = MinMod.TopologyTable;
  try {
    discovery();
  } catch (const Failure&) {
    MinMod.TopologyTable = saved;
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
