#pragma once
// The program set up for the benchmarks that time its bus work through an adapter: its
// clock, its data folder, discovery and the regular list as start-up leaves them.
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix::bench {

// The program's clock: the simulation's, with the program's own sleeps counted apart.
// Against a front end that keeps the host's time, its sleeps take their time on the host
// too, or the devices would still be converting when the program reads them.
class ProgramClock : public Clock {
 public:
  explicit ProgramClock(VirtualClock& shared) : shared_(shared) {}
  LocalTime Now() override { return shared_.Now(); }
  void Sleep(double seconds) override {
    slept_ += seconds;
    if (realSleeps_) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    shared_.Sleep(seconds);
  }
  double slept() const { return slept_; }
  void SleepForReal(bool on) { realSleeps_ = on; }

 private:
  VirtualClock& shared_;
  double slept_ = 0.0;
  bool realSleeps_ = false;
};

// The data folder `name` under $TMPDIR (default /tmp), made if missing.
inline void UseBenchDataFolder(const std::string& name) {
  SetDataFolder(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name);
  EnsureDataFolder();
}

// Fresh shared state, then discovery through the installed adapter.
inline void DiscoverAfresh() {
  ResetSharedState();
  SetStartUpDefaults();
  OpenSessionAndDiscover();
}

// Discovery, then the regular list filled from the tree, polled by this method (0 single,
// 1 group) with a 750 ms conversion wait and the polling timer on.
inline void FillRegularList(int method) {
  DiscoverAfresh();
  BuildTreeView();
  FillRegularFromTree();
  FMain.Check1.Value = method;
  FMain.Text1.Text = "750";
  FMain.Timer1.Enabled = true;
}

// Whether the regular list has these many rows, each with a value read.
inline bool EveryRowRead(int rows) {
  if (MinMod.RegularCount != rows) return false;
  for (int r = 0; r < rows; ++r) {
    const std::string& value = MinMod.RegularTable[5][static_cast<std::size_t>(r)];
    if (value.empty() || value == "Err") return false;
  }
  return true;
}

}  // namespace kelvix::bench
