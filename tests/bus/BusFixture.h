#pragma once
// A simulated network on a virtual clock behind a fault-injecting adapter, installed for
// the core, with the shared state as start-up leaves it before the first discovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "bus/FaultyAdapter.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "ui/FMain.h"

namespace kelvix::testing {

namespace net = sim;

class BusFixture : public ::testing::Test {
 protected:
  VirtualClock clock;
  net::Network network{clock};
  net::SimAdapter simAdapter{network};
  FaultyAdapter adapter{simAdapter};
  ScriptedHost host;

  void SetUp() override {
    ResetSharedState();
    InstallClock(&clock);
    InstallAdapter(&adapter);
    InstallWindowHost(&host);
    MinMod.MaxDevices = 100;
    MinMod.RetryLimit = 10;
    MinMod.StatusText = "0";
  }
  void TearDown() override {
    InstallWindowHost(nullptr);
    InstallAdapter(nullptr);
    InstallClock(nullptr);
  }

  static std::string Text(const net::Rom& rom) {
    RomRow row{};
    for (std::size_t i = 0; i < 8; ++i) row[i] = rom[i];
    return RomText(row);
  }
  std::string Text(net::DeviceId id) const { return Text(network.RomOf(id)); }

  // ROM texts in the order a 1-Wire search meets them: ROM bits compared in the order
  // they travel on the wire, family code's lowest bit first, 0 before 1.
  static std::vector<std::string> InSearchOrder(std::vector<net::Rom> roms) {
    auto key = [](const net::Rom& rom) {
      std::uint64_t k = 0;
      for (int bit = 0; bit < 64; ++bit)
        if (rom[static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1) k |= std::uint64_t{1} << (63 - bit);
      return k;
    };
    std::sort(roms.begin(), roms.end(), [&](const net::Rom& a, const net::Rom& b) { return key(a) < key(b); });
    std::vector<std::string> texts;
    for (const auto& rom : roms) texts.push_back(Text(rom));
    return texts;
  }

  // Outline rows from..to, each as its five cells joined by ",".
  static std::vector<std::string> Rows(int from, int to) {
    std::vector<std::string> rows;
    for (int r = from; r <= to; ++r) {
      std::string line;
      for (int c = 0; c < kTopologyColumns; ++c) {
        if (c) line += ",";
        line += MinMod.TopologyTable[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
      }
      rows.push_back(line);
    }
    return rows;
  }
  // The used rows of the outline, ROOT row first.
  static std::vector<std::string> Outline() {
    return Rows(1, std::stoi("0" + MinMod.TopologyTable[1][1]) + 1);
  }
};

}  // namespace kelvix::testing
