#pragma once
// The whole program on a simulated network reached through some adapter: started as
// start-up leaves it, then what it shows the operator. The scenarios that run the same work
// through the built-in simulated adapter and through a real adapter's model share these, so
// that both sides of every comparison are made and read the same way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/Adapter.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {

// An empty data folder at this path, whatever an earlier run left there.
inline void MakeEmptyFolder(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
}

// Fresh shared state on this clock and adapter, then discovery, the tree and the regular
// list filled from it, as start-up leaves them, with the polling timer on.
inline void StartOnNetwork(const std::filesystem::path& folder, VirtualClock& clock, Adapter* adapter,
                           ScriptedHost& host) {
  ResetSharedState();
  SetDecimalSeparator('.');
  SetDataFolder(folder.string());
  InstallClock(&clock);
  InstallAdapter(adapter);
  host = ScriptedHost{};
  InstallWindowHost(&host);
  SetStartUpDefaults();
  OpenSessionAndDiscover();
  BuildTreeView();
  FillRegularFromTree();
  FMain.Text1.Text = "800";
  FMain.Timer1.Enabled = true;
}

// What a scenario leaves for the operator to see.
struct Seen {
  std::vector<std::string> outline, tree, regular, special;
  std::string status;
};

inline std::vector<std::string> Joined(std::size_t columns, int rows,
                                       const std::function<std::string(std::size_t, int)>& cell) {
  std::vector<std::string> lines;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) line += (c ? "|" : "") + cell(c, r);
    lines.push_back(line);
  }
  return lines;
}

inline Seen Snapshot() {
  Seen s;
  s.outline = Joined(kTopologyColumns, kTopologyRows, [](std::size_t c, int r) {
    return MinMod.TopologyTable[c][static_cast<std::size_t>(r)];
  });
  while (!s.outline.empty() && s.outline.back() == "||||") s.outline.pop_back();
  for (int i = 1; i <= FMain.TreeView1.Count(); ++i)
    s.tree.push_back(FMain.TreeView1.FullPath(i) + "|" + FMain.TreeView1.Node(i).Tag);
  s.regular = Joined(kRegularColumns, MinMod.RegularCount, [](std::size_t c, int r) {
    return MinMod.RegularTable[c][static_cast<std::size_t>(r)];
  });
  // The special rows' schedule stamps follow the bus time, which each adapter charges
  // differently (the serial one byte by byte on the line): values and states only.
  s.special = Joined(12, MinMod.SpecialCount, [](std::size_t c, int r) {
    return MinMod.SpecialTable[c][static_cast<std::size_t>(r)];
  });
  s.status = FMain.Label6.Caption;
  return s;
}

inline void ExpectSameSeen(const Seen& seen, const Seen& expected) {
  EXPECT_EQ(seen.outline, expected.outline);
  EXPECT_EQ(seen.tree, expected.tree);
  EXPECT_EQ(seen.regular, expected.regular);
  EXPECT_EQ(seen.special, expected.special);
  EXPECT_EQ(seen.status, expected.status);
}

// The row of the regular list holding this ROM text, or -1.
inline int RegularRow(const std::string& rom) {
  for (int r = 0; r < MinMod.RegularCount; ++r)
    if (MinMod.RegularTable[2][static_cast<std::size_t>(r)] == rom) return r;
  return -1;
}
inline std::string RegularValue(const std::string& rom, std::size_t slot = 0) {
  const int row = RegularRow(rom);
  return row < 0 ? "<no row>" : MinMod.RegularTable[5 + slot][static_cast<std::size_t>(row)];
}

// Every listed row to the special list, then ticks of the special list until every row but
// `unread` (the parasite thermometer, which the pass never waits for under a strong
// pull-up) has been read, at most 60, each at least 50 ms of bus time apart.
inline void ReadAllAsSpecial(VirtualClock& clock, const std::string& unread) {
  for (int r = 0; r < MinMod.RegularCount; ++r)
    MinMod.SpecialTable[2][static_cast<std::size_t>(MinMod.SpecialCount++)] =
        MinMod.RegularTable[2][static_cast<std::size_t>(r)];
  auto allRead = [&] {
    for (int r = 0; r < MinMod.SpecialCount; ++r) {
      const auto row = static_cast<std::size_t>(r);
      if (MinMod.SpecialTable[2][row] != unread && MinMod.SpecialTable[5][row].empty()) return false;
    }
    return true;
  };
  for (int tick = 0; tick < 60 && !allRead(); ++tick) {
    const double start = clock.slept();
    try {
      PollSpecialSensors();
    } catch (const std::exception&) {
    }
    const double spent = clock.slept() - start;
    if (spent < 0.05) clock.Advance(0.05 - spent);
  }
}

// A fixture for scenarios on twin networks: each test its own data folder, the program
// started on a rig (anything with a `clock` and an `adapter`), and a scenario run on the
// rig of the built-in adapter, then on the real adapter's.
template <class Base = ::testing::Test>
class ProgramOnNetworkTest : public Base {
 protected:
  // The folder: the prefix, this process and the test's name.
  void MakeFolder(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    for (char& c : name)
      if (c == '/') c = '-';
    folder_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" + name);
    MakeEmptyFolder(folder_);
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    InstallWindowHost(nullptr);
    std::filesystem::remove_all(folder_);
  }

  template <class Rig>
  void Discover(Rig& rig) {
    StartOnNetwork(folder_, rig.clock, rig.adapter.get(), host);
  }

  // The scenario on a rig made with `simulated`, then on a twin made with `real`; returns
  // what each left. Both rigs stay up until both snapshots are taken.
  template <class Rig, class Front>
  std::pair<Seen, Seen> RunOnTwins(Front simulated, Front real, const std::function<void(Rig&)>& scenario) {
    Rig first(simulated);
    Discover(first);
    scenario(first);
    const Seen expected = Snapshot();
    Rig second(real);
    Discover(second);
    scenario(second);
    return {expected, Snapshot()};
  }

  ScriptedHost host;
  std::filesystem::path folder_;
};

}  // namespace kelvix
