#pragma once
// Running unattended: the same start-up as with the window, then polling, with no window,
// no widgets and no display. The window model stays the single source of state; the 50 ms
// tick runs on a plain loop over the installed clock (the real one in the program, a
// virtual one in tests). Every new status message and every notice goes to standard error
// as a line with a timestamp.
#include <functional>
#include <string>

#include "app/SensorReports.h"
#include "ui/FMain.h"

namespace kelvix {

// Asks the headless run to end. Async-signal-safe: the loop sees the request at its next
// step, and a running regular cycle at its next row (between two exchanges).
void RequestHeadlessStop();
bool HeadlessStopRequested();
// Clears a request (a new run in the same process).
void ClearHeadlessStop();

class HeadlessRun : public WindowHost {
 public:
  using Print = std::function<void(const std::string&)>;
  explicit HeadlessRun(Print print = nullptr);  // nullptr: PrintStamped
  ~HeadlessRun() override;
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  // Start-up, then polling switched on whatever the autostart setting says. Returns false
  // when start-up did not get that far (no adapter, no settings file, a bad lists file).
  bool Begin();
  // One pass of the loop: notices and status messages, the tick when it is due, then a
  // wait until the next is due (at most 50 ms). Returns false, with Timer1 disabled, once
  // a stop was asked for.
  bool Step();
  // Ends the bus session.
  void End();

  // The window edge: between the exchanges of a cycle, report and answer a stop request.
  void DoEvents() override;

 private:
  void Report();
  Print print_;
  SensorReports sensors_;
  int listener_ = 0;
  std::string lastStatus_;
  double nextTick_ = 0.0;
};

// The whole run of `kelvix --headless`: SIGTERM and SIGINT handlers, Begin, Step until
// stopped, End. Returns the exit status: 0 after a stop, 1 when start-up did not reach
// polling.
int RunHeadless();

}  // namespace kelvix
