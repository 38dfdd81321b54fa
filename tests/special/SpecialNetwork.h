#pragma once
// A special list over a simulated network in virtual time. Ticks come every 50 ms as the
// polling timer's do; the bus time the stages spend passes on the same clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "ui/FMain.h"

namespace kelvix::testing {

class SpecialNetwork : public ::testing::Test {
 protected:
  static constexpr double kTick = 0.05;

  void SetUp() override {
    ResetSharedState();
    SetDecimalSeparator('.');
    clock_.Set(kStart);
    InstallClock(&clock_);
    network_ = std::make_unique<sim::Network>(clock_);
    adapter_ = std::make_unique<sim::SimAdapter>(*network_);
    InstallAdapter(adapter_.get());
    std::int16_t port = 0, type = 0;
    TMReadDefaultPort(port, type);
    MinMod.SessionHandle = TMExtendedStartSession(port, type, nullptr);
    TMSetup(MinMod.SessionHandle);
    MinMod.RetryLimit = 10;
    FMain.Text1.Text = "1000";
    FMain.Text4.Text = "0";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              (std::string("kelvix-special-") + test->test_suite_name() + "-" + test->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetDataFolder(folder_.string());
  }

  void TearDown() override {
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    SetDecimalSeparator('.');
    std::filesystem::remove_all(folder_);
  }

  // Puts the device on the special list (a new row: schedule cells empty) and its node,
  // with the given tag code, into the tree.
  int AddRow(sim::DeviceId device, const std::string& tag = "") {
    const std::string rom = sim::RomText(network_->RomOf(device));
    const int node = FMain.TreeView1.Add("", rom, rom);
    FMain.TreeView1.SetTag(node, tag);
    const int row = MinMod.SpecialCount++;
    MinMod.SpecialTable[2][row] = rom;
    return row;
  }

  std::string Rom(int row) const { return MinMod.SpecialTable[2][row]; }
  std::string& Cell(int column, int row) { return MinMod.SpecialTable[column][row]; }
  std::string& Value(int row) { return Cell(5, row); }
  std::string& Convert(int row) { return Cell(11, row); }
  std::string& Timer(int row) { return Cell(12, row); }
  std::string& Time(int row) { return Cell(13, row); }

  // One pass, then the rest of the 50 ms until the next tick.
  void Tick() {
    const double start = clock_.Now().seconds;
    PollSpecialSensors();
    const double spent = clock_.Now().seconds - start;
    if (spent < kTick) clock_.Advance(kTick - spent);
  }
  void RunFor(double seconds) {
    const double end = clock_.slept() + seconds;
    while (clock_.slept() < end) Tick();
  }
  // Ticks until the row's first value cell changes; false when it does not within the limit.
  bool RunUntilValueChanges(int row, double limitSeconds) {
    const std::string before = Value(row);
    const double end = clock_.slept() + limitSeconds;
    while (clock_.slept() < end) {
      Tick();
      if (Value(row) != before) return true;
    }
    return false;
  }

  std::string Log() const {
    std::ifstream in(folder_ / "log2.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool LogExists() const { return std::filesystem::exists(folder_ / "log2.txt"); }

  static constexpr LocalTime kStart{46000, 10 * 3600.0};
  VirtualClock clock_{kStart};
  std::unique_ptr<sim::Network> network_;
  std::unique_ptr<sim::SimAdapter> adapter_;
  std::filesystem::path folder_;
};

}  // namespace kelvix::testing
