#include "app/Headless.h"

#include <algorithm>
#include <csignal>

#include "adapters/Abandon.h"
#include "app/Notices.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "feed/ReadingsFeed.h"
#include "form/Report.h"
#include "lists/Files.h"
#include "network/StartUp.h"

namespace kelvix {
namespace {

constexpr double kTickSeconds = 0.050;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void OnStopSignal(int) {
  stopRequested = 1;
  AbandonAdapterWaits();  // a hung adapter must not hold the stop
}

// Seconds on one line across days, so a tick due before midnight stays due after it.
double ClockSeconds() {
  const LocalTime now = CurrentClock().Now();
  return now.day * 86400.0 + now.seconds;
}

}  // namespace

void RequestHeadlessStop() {
  stopRequested = 1;
  AbandonAdapterWaits();
}
bool HeadlessStopRequested() { return stopRequested != 0; }
void ClearHeadlessStop() {
  stopRequested = 0;
  ResumeAdapterWaits();
}

HeadlessRun::HeadlessRun(Print print)
    : print_(print ? std::move(print) : Print(PrintStamped)), sensors_([this](const std::string& line) { print_(line); }) {
  InstallWindowHost(this);
  listener_ = AddReadingsListener([this](const FedReadings& readings) { sensors_.TakeReadings(readings); });
}

HeadlessRun::~HeadlessRun() {
  RemoveReadingsListener(listener_);
  if (&CurrentWindowHost() == this) InstallWindowHost(nullptr);
}

void HeadlessRun::Report() {
  // Notices become the status line, and are printed there; a status message is printed
  // once, however many cycles leave the same one.
  if (!ShowNotices(print_).empty()) lastStatus_ = FMain.Label6.Caption;
  const std::string& status = FMain.Label6.Caption;
  if (!status.empty() && status != lastStatus_) {
    lastStatus_ = status;
    // A sensor's retries are told once, as the sensor starts failing (SensorReports).
    if (!sensors_.HoldStatus(status)) print_(StatusInWords(status));
  }
}

void HeadlessRun::DoEvents() {
  Report();
  // The regular cycle tests Timer1 between rows; disabling it ends the cycle there.
  if (HeadlessStopRequested()) FMain.Timer1.Enabled = false;
}

bool HeadlessRun::Begin() {
  if (!StartUp()) {
    Report();
    print_("start-up did not reach polling; the run ends");
    return false;
  }
  Report();
  if (!FMain.Timer1.Enabled) Command3_Click();  // there is no Start button to press
  print_("polling; data folder " + DataFolder());
  nextTick_ = ClockSeconds();
  return true;
}

bool HeadlessRun::Step() {
  Report();
  if (HeadlessStopRequested()) {
    FMain.Timer1.Enabled = false;
    return false;
  }
  double now = ClockSeconds();
  if (now < nextTick_ - kTickSeconds) nextTick_ = now;  // the clock was set back
  if (now >= nextTick_) {
    if (FMain.Timer1.Enabled) Timer1_Timer();
    Report();
    now = ClockSeconds();
    // A tick that ran long is not made up for: the next follows at once, then every 50 ms.
    nextTick_ = std::max(nextTick_ + kTickSeconds, now);
  }
  if (HeadlessStopRequested()) {
    FMain.Timer1.Enabled = false;
    return false;
  }
  const double wait = std::clamp(nextTick_ - now, 0.0, kTickSeconds);
  if (wait > 0) CurrentClock().Sleep(wait);
  return true;
}

void HeadlessRun::End() {
  Report();
  if (MinMod.SessionHandle > 0) TMEndSession(MinMod.SessionHandle);
  MinMod.SessionHandle = 0;
}

int RunHeadless() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  HeadlessRun run;
  if (!run.Begin()) return 1;
  while (run.Step()) {
  }
  // The session's end (the strong pull-up off) is short and bounded: let it run.
  ResumeAdapterWaits();
  run.End();
  PrintStamped("stopped; the bus session is ended");
  return 0;
}

}  // namespace kelvix
