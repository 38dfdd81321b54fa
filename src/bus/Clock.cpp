/*
 * Turns the installed clock into local day numbers and times of day, so callers never read the
 * system clock themselves. RealClock reads system time and sleeps the thread; VirtualClock only
 * moves its stored moment on. InstallClock switches the clock every helper below reads.
 */
#include "bus/Clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

namespace kelvix {

LocalTime RealClock::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Sub-second part from the microsecond count since the epoch, from 0 up to below 1.
  const double fraction =
      static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000) / 1e6;
  // Day number of the local date: days since 1899-12-30 = days since 1970-01-01 + 25569.
  const auto localDays = static_cast<std::int32_t>(
      (static_cast<std::int64_t>(t) + tm.tm_gmtoff - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec)) /
      86400);
  LocalTime lt;
  // For example, local 2 January 1970 gives localDays 1 and day 25570.
  lt.day = localDays + 25569;
  lt.seconds = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + fraction;
  return lt;
}

void RealClock::Sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void VirtualClock::Advance(double seconds) {
  if (seconds <= 0) return;
  slept_ += seconds;
  now_.seconds += seconds;
  // A loop, so advances longer than a day roll over fully: 86000 + 173000 leaves 3400 two days
  // later.
  while (now_.seconds >= 86400.0) {
    now_.seconds -= 86400.0;
    ++now_.day;
  }
}

namespace {
RealClock realClock;
Clock* installedClock = &realClock;
}  // namespace

void InstallClock(Clock* clock) { installedClock = clock ? clock : &realClock; }
Clock& CurrentClock() { return *installedClock; }

double SecondsSinceMidnight() { return CurrentClock().Now().seconds; }

std::string TimeOfDayText() {
  const auto whole = static_cast<long>(std::floor(CurrentClock().Now().seconds));
  char text[16];
  // For example, 3725 seconds prints "01:02:05".
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", whole / 3600 % 24, whole / 60 % 60, whole % 60);
  return text;
}

std::int32_t Today() { return CurrentClock().Now().day; }

double DayNumberNow() {
  const LocalTime t = CurrentClock().Now();
  // For example, day 46000 at 21600 seconds gives 46000.25.
  return t.day + t.seconds / 86400.0;
}

void SleepMs(int ms) {
  // Zero or negative milliseconds never reach the clock, so a virtual clock's slept total stays
  // unchanged.
  if (ms > 0) CurrentClock().Sleep(ms / 1000.0);
}

}  // namespace kelvix
