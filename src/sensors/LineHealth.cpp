// The recent exchanges of the readers, kept as a ring of outcomes. The window is long
// enough that one unlucky page on a good line does not make it "noisy" (the threshold is a
// share, not a single failure), and the clean report waits for a full window below a lower
// share, so a line on the edge does not report itself every few seconds.
#include "sensors/LineHealth.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "feed/ReadingsFeed.h"

namespace kelvix {
namespace {

constexpr std::size_t kWindow = 200;         // exchanges looked at
constexpr std::size_t kNoisyFailures = 10;   // 5 % of the window: reported noisy
constexpr std::size_t kCleanFailures = 2;    // 1 % or less over a full window: clean again
// After a failure, this many exchanges must pass before pages are trusted on one read.
constexpr std::size_t kSecondReadSpan = 400;

struct Health {
  std::array<bool, kWindow> failed{};
  std::size_t next = 0;       // ring position
  std::size_t seen = 0;       // exchanges noted, up to the window
  std::size_t failures = 0;   // failed ones in the ring
  std::size_t sinceFailure = kSecondReadSpan;
  bool noisy = false;
  std::string stateText;
};

Health health;

std::string Share(std::size_t failures, std::size_t of) {
  char text[96];
  std::snprintf(text, sizeof text, "%zu of the last %zu exchanges failed", failures, of);
  return text;
}

}  // namespace

void NoteLineExchange(bool failed) {
  Health& h = health;
  if (h.seen == kWindow && h.failed[h.next]) --h.failures;
  h.failed[h.next] = failed;
  if (failed) ++h.failures;
  h.next = (h.next + 1) % kWindow;
  if (h.seen < kWindow) ++h.seen;
  h.sinceFailure = failed ? 0 : (h.sinceFailure < kSecondReadSpan ? h.sinceFailure + 1 : kSecondReadSpan);
  if (!h.noisy && h.failures >= kNoisyFailures) {
    h.noisy = true;
    h.stateText = "the 1-Wire line is noisy: " + Share(h.failures, h.seen) +
                  "; every page is now read twice and kept only when both reads agree";
    PostLineState(true, h.stateText);
  } else if (h.noisy && h.seen == kWindow && h.failures <= kCleanFailures) {
    h.noisy = false;
    h.stateText = "the 1-Wire line is clean again: " + Share(h.failures, h.seen);
    PostLineState(false, h.stateText);
  }
}

bool LineShowedErrors() { return health.sinceFailure < kSecondReadSpan; }

bool LineReportedNoisy() { return health.noisy; }

std::string LineStateText() { return health.stateText; }

void ResetLineHealth() { health = Health{}; }

}  // namespace kelvix
