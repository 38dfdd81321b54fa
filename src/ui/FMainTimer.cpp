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
#include "lists/ListWork.h"
#include "lists/WriteResult.h"
#include "sensors/PubRead.h"
#include "ui/FMain.h"
#include "form/convert.h"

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
    FMain.InTick = false;
    ++FMain.Revision;
  }
  TickFlag(const TickFlag&) = delete;
  TickFlag& operator=(const TickFlag&) = delete;
};

void RunTick() {
  FMain.Label3.Caption = TimeOfDayText();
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
  const double after = SecondsSinceMidnight();
  FMain.Label5.Caption = FiveDecimals(after - before);

  if (FMain.Text2.Text.empty()) return;
  const auto interval = ParseInt16(FMain.Text2.Text);
  if (!interval || *interval < 0)
    throw Failure("polling interval is not a whole number from 0 to 32767: " + FMain.Text2.Text);
  // Measured from the end of the last cycle, so a cycle's own length adds to the period.
  if (!(SecondsSinceMidnight() > FMain.LastPollTime + *interval)) return;
  FMain.Label1.Visible = true;
  FMain.Label6.Caption = "";
  DoEvents();
  PollRegularSensors();
  WriteRegularLog();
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
  try {
    RunTick();
  } catch (const std::exception&) {
    // The busy indicator and the last poll time stay as they are, so an unwritable log
    // brings the next cycle at once and the indicator shows that something is wrong.
    FMain.Label6.Caption = MinMod.StatusText;
    ShowRegularList();
  }
}

}  // namespace kelvix
