#pragma once
// A simulated network in virtual time, discovered and shown as a tree the way start-up
// does it, so every device carries the tag code discovery gave it. Parameterised by the
// locale's decimal separator: every reading test runs under a point and a comma locale.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix::testing {

// The simulated adapter, with two faults of a noisy line that a test can aim at one
// exchange: the all-lines-off block cut short, and the CRC byte of a page read garbled.
// Both go through the network's own fault switches, for exactly one call each.
class AimedFaultAdapter : public sim::SimAdapter {
 public:
  explicit AimedFaultAdapter(sim::Network& network) : sim::SimAdapter(network), network_(network) {}
  int cutAllLinesOff = 0;  // all-lines-off blocks still to be cut short
  int garblePages = 0;     // page reads whose CRC byte is still to be garbled

  std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) override {
    readsSinceBlock_ = 0;
    const bool allLinesOff = count >= 2 && buffer[0] == 0xCC && buffer[1] == 0x66;
    if (!(allLinesOff && cutAllLinesOff > 0)) return sim::SimAdapter::TMBlockIO(handle, buffer, count);
    --cutAllLinesOff;
    network_.faults().blockCutRate = 1.0;
    const auto n = sim::SimAdapter::TMBlockIO(handle, buffer, count);
    network_.faults().blockCutRate = 0.0;
    return n;
  }
  std::int16_t TMTouchByte(std::int32_t handle, std::int16_t byte) override {
    if (byte != 0xFF) {
      readsSinceBlock_ = 0;
      return sim::SimAdapter::TMTouchByte(handle, byte);
    }
    // The ninth read after a block is a page's CRC byte; every bit of it read wrong.
    if (++readsSinceBlock_ != 9 || garblePages == 0) return sim::SimAdapter::TMTouchByte(handle, byte);
    --garblePages;
    network_.faults().readBitErrorRate = 1.0;
    const auto answer = sim::SimAdapter::TMTouchByte(handle, byte);
    network_.faults().readBitErrorRate = 0.0;
    return answer;
  }

 private:
  sim::Network& network_;
  int readsSinceBlock_ = 0;
};

class RegularNetwork : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    ResetSharedState();
    SetDecimalSeparator(GetParam());
    InstallClock(&clock);
    InstallWindowHost(&host);
    network = std::make_unique<sim::Network>(clock);
    adapter = std::make_unique<AimedFaultAdapter>(*network);
    InstallAdapter(adapter.get());
    FMain.Text1.Text = "1000";
    FMain.Timer1.Enabled = true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "kelvix-regular-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    SetDataFolder(folder.string());
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    InstallAdapter(nullptr);
    InstallWindowHost(nullptr);
    InstallClock(nullptr);
    SetDecimalSeparator('.');
  }

  // Discovery, tree and regular list as start-up makes them when no lists are loaded.
  void Discover() {
    SetStartUpDefaults();
    OpenSessionAndDiscover();
    BuildTreeView();
    FillRegularFromTree();
    MinMod.StatusText = "";
    FMain.Label6.Caption = "";
  }

  std::string Rom(sim::DeviceId device) const { return sim::RomText(network->RomOf(device)); }
  std::string Tag(sim::DeviceId device) const {
    return FMain.TreeView1.Node(FMain.TreeView1.IndexOfKey(Rom(device))).Tag;
  }
  // The regular row of a device (the first one holding its ROM text); -1 when none.
  static int RowOf(const std::string& rom) {
    for (int r = 0; r < MinMod.RegularCount; ++r)
      if (MinMod.RegularTable[2][static_cast<std::size_t>(r)] == rom) return r;
    return -1;
  }
  // The six value cells of a regular row.
  static std::array<std::string, 6> Values(int row) {
    std::array<std::string, 6> v;
    for (std::size_t s = 0; s < 6; ++s) v[s] = MinMod.RegularTable[5 + s][static_cast<std::size_t>(row)];
    return v;
  }
  static std::array<std::string, 6> Slots() {
    std::array<std::string, 6> v;
    for (std::size_t s = 0; s < 6; ++s) v[s] = MinMod.ReadValues[s];
    return v;
  }
  // A number as the readers write it under the locale in use.
  static std::string Dec(std::string text) {
    std::replace(text.begin(), text.end(), '.', GetParam());
    return text;
  }
  static std::array<std::string, 6> Temperature(const std::string& text) { return {Dec(text), "", "", "", "", ""}; }
  static std::array<std::string, 6> Only(const std::string& first) { return {first, "", "", "", "", ""}; }
  static std::array<std::string, 6> AllErr() { return {"Err", "Err", "Err", "Err", "Err", "Err"}; }

  std::vector<std::string>& Transcript() { return network->transcript().lines; }
  void Record() {
    network->transcript().enabled = true;
    network->transcript().Clear();
  }
  long CountLines(const std::string& start) const {
    const auto& lines = network->transcript().lines;
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  // The regular log as a reader finds it; "<missing>" when there is none.
  std::string Log() const {
    std::ifstream in(folder / "log1.txt", std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder;
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  ScriptedHost host;
  std::unique_ptr<sim::Network> network;
  std::unique_ptr<AimedFaultAdapter> adapter;
};

}  // namespace kelvix::testing
