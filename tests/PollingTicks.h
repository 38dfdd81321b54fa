#pragma once
// What several test fixtures do to poll in virtual time: tick as the window's 50 ms timer
// does, and put a device on the regular list with its node in the tree.
#include <string>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "ui/FMain.h"

namespace kelvix::testing {

// Ticks of Timer1 for `seconds` of virtual time: each tick, then the rest of its 50 ms
// (a tick that spends longer on the bus is followed at once, as a late timer's is).
inline void TickFor(VirtualClock& clock, double seconds) {
  constexpr double kTick = 0.05;
  const double end = clock.slept() + seconds;
  while (clock.slept() < end) {
    const double start = clock.slept();
    Timer1_Timer();
    const double spent = clock.slept() - start;
    if (spent < kTick) clock.Advance(kTick - spent);
  }
}

// A regular row for the ROM under the name, with its node on the adapter's line.
inline void AddRegularRowWithNode(const std::string& rom, const std::string& name) {
  const int node = FMain.TreeView1.Add("", rom, name);
  FMain.TreeView1.SetTag(node, "");
  const int row = MinMod.RegularCount++;
  MinMod.RegularTable[0][row] = name;
  MinMod.RegularTable[2][row] = rom;
  MinMod.RegularTable[3][row] = std::to_string(row);
}

}  // namespace kelvix::testing
