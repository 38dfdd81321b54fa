// The tick of the polling timer: the clock, the midnight re-stamp, one special pass and,
// once the polling interval has passed since the last regular cycle ended, a regular
// cycle followed by the regular log. A tick never starts inside another: the cycle lets
// window events run, and a nested tick would share the bus, the slots and the tables.
#include <cstdio>
#include <exception>
#include <string>

#include "bus/Clock.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "network/Reconnect.h"
#include "feed/ReadingsFeed.h"
#include "form/Report.h"
#include "form/convert.h"
#include "lists/ListWork.h"
#include "lists/WriteResult.h"
#include "sensors/PubRead.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

// A duration in seconds with exactly five decimals and the locale's separator.
std::string FiveDecimals(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", seconds);
  std::string result = text;
  for (char& c : result)
    if (c == '.') c = DecimalSeparator();
  return result;
}

// Clears the running flag however the tick ends.
struct TickFlag {
  TickFlag() { FMain.InTick = true; }
  ~TickFlag() {
    // A click refused during the tick stays readable until the next cycle starts.
    ShowHeldNotice();
    ReleaseNotice();
    FMain.InTick = false;
    ++FMain.Revision;
  }
  TickFlag(const TickFlag&) = delete;
  TickFlag& operator=(const TickFlag&) = delete;
};

// The tick's last failure as the status line and the terminal were told it: a failure
// that repeats on every tick (a pasted interval) is told once.
std::string lastTickProblem;

void RunTick(bool& cycleStarted) {
  FMain.Label3.Caption = TimeOfDayText();
  // After a failed discovery the readers have no session; polling a saved outline
  // brings it back once the adapter answers.
  ReopenLostSession();
  // A last poll later than now means midnight has passed since then.
  const bool polledBeforeMidnight = FMain.LastPollTime > SecondsSinceMidnight();
  if (polledBeforeMidnight) FMain.LastPollTime = SecondsSinceMidnight();
  // After midnight the special rows' stamps lie ahead of the clock, whether or not a
  // regular cycle has run to notice it: the first tick of a new day re-stamps them.
  const std::int32_t today = Today();
  const bool newDay = FMain.LastTickDay != 0 && FMain.LastTickDay != today;
  FMain.LastTickDay = today;
  if (polledBeforeMidnight || newDay) StampSpecialRows();
  const double before = SecondsSinceMidnight();
  PollSpecialSensors();
  FeedSpecialReadings();
  const double after = SecondsSinceMidnight();
  FMain.Label5.Caption = FiveDecimals(after - before);

  if (FMain.Text2.Text.empty()) return;
  const auto interval = ParseInt16(FMain.Text2.Text);
  if (!interval || *interval < 0)
    throw Failure("polling interval is not a whole number from 0 to 32767: " + FMain.Text2.Text);
  // Measured from the end of the last cycle, so a cycle's own length adds to the period.
  if (!(SecondsSinceMidnight() > FMain.LastPollTime + *interval)) return;
  cycleStarted = true;
  FMain.Label1.Visible = true;
  FMain.Label6.Caption = "";
  DoEvents();
  PollRegularSensors();
  WriteRegularLog();
  FeedRegularReadings();
  FMain.LastPollTime = SecondsSinceMidnight();
  FMain.Label1.Visible = false;
  DoEvents();
}

}  // namespace

void Timer1_Timer() {
  // Ticks that fall due while one runs (it yields to the window) are dropped.
  if (FMain.InTick) return;
  TickFlag running;
  MinMod.StatusText = "";
  bool cycleStarted = false;
  try {
    RunTick(cycleStarted);
    lastTickProblem.clear();
  } catch (const std::exception& failure) {
    // The busy indicator and the last poll time stay as they are, so an unwritable log
    // brings the next cycle at once and the indicator shows that something is wrong.
    // What reaches here is the tick's own failure (the interval, the log), never a
    // reading's: the passes handle theirs. Its reason is what the operator must read.
    const std::string shown = failure.what();
    if (FMain.Label6.Caption != shown) {
      FMain.Label6.Caption = shown;
      ++FMain.Revision;
    }
    if (failure.what() != lastTickProblem) {
      std::fprintf(stderr, "kelvix: polling: %s\n", failure.what());
      lastTickProblem = failure.what();
    }
    // A list the cycle has changed is shown again; one no cycle touched stays as it is,
    // so a failure that repeats on every tick does not rebuild it every 50 ms.
    if (cycleStarted) ShowRegularList();
  }
}

}  // namespace kelvix
