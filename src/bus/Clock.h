#pragma once
// The clock and sleep edge. The program runs on the real local clock; tests install a
// virtual clock in which sleeping advances time at once, so no test waits for real.
// The simulated network spends its bus time on the same clock.
#include <cstdint>
#include <string>

namespace kelvix {

// A local moment: the day number (whole days since 30 December 1899) and the seconds
// since local midnight, with a fraction.
struct LocalTime {
  std::int32_t day = 0;
  double seconds = 0.0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Lets the given time pass: the real clock sleeps, a virtual clock advances.
  virtual void Sleep(double seconds) = 0;
};

class RealClock : public Clock {
 public:
  LocalTime Now() override;
  void Sleep(double seconds) override;
};

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(LocalTime start = {46000, 10 * 3600.0}) : now_(start) {}
  LocalTime Now() override { return now_; }
  void Sleep(double seconds) override { Advance(seconds); }
  void Advance(double seconds);
  void Set(LocalTime t) { now_ = t; }
  double slept() const { return slept_; }  // total time passed through Sleep/Advance

 private:
  LocalTime now_;
  double slept_ = 0.0;
};

// Installs the clock used by the helpers below. Not owned; nullptr installs the real clock.
void InstallClock(Clock* clock);
Clock& CurrentClock();

// Local time of day in seconds since midnight, with a fraction.
double SecondsSinceMidnight();
// Local time of day as text, "HH:MM:SS" (24-hour).
std::string TimeOfDayText();
// Today's whole day number (days since 30 December 1899).
std::int32_t Today();
// Now as a day number with the time of day as the fraction.
double DayNumberNow();
// Millisecond sleep of the calling thread (on the installed clock).
void SleepMs(int ms);

}  // namespace kelvix
