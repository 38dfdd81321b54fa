// The readings feed seen from a listener: through the real tick, on the simulated network,
// every row that reaches a result log reaches the listener with the same values, and a
// listener that throws changes nothing of the polling.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "PollingTicks.h"
#include "SpecialNetwork.h"
#include "feed/ReadingsFeed.h"

namespace kelvix::testing {
namespace {

class ReadingsFeed : public SpecialNetwork {
 protected:
  void SetUp() override {
    SpecialNetwork::SetUp();
    FMain.Check1.Value = 1;  // group method
    FMain.Text2.Text = "5";
    FMain.Timer1.Enabled = true;
    listener_ = AddReadingsListener([this](const FedReadings& r) { fed_.push_back(r); });
  }
  void TearDown() override {
    RemoveAllReadingsListeners();
    SpecialNetwork::TearDown();
  }
  // A regular row for the device, with its node in the tree.
  void AddRegularRow(sim::DeviceId device, const std::string& name) {
    AddRegularRowWithNode(sim::RomText(network_->RomOf(device)), name);
  }
  void TickFor(double seconds) { testing::TickFor(clock_, seconds); }
  int listener_ = 0;
  std::vector<FedReadings> fed_;
};

TEST_F(ReadingsFeed, RegularCycleFeedsEveryReadRowWithTheLoggedValues) {
  SetDecimalSeparator(',');  // the tables keep the comma; the feed gives what the log holds
  const auto warm = network_->AddDS18B20(network_->Line(), sim::MakeRom(0x28, 1));
  network_->SetTemperature(warm, 22.5);
  const auto gone = network_->AddDS18B20(network_->Line(), sim::MakeRom(0x28, 2));
  AddRegularRow(warm, "Kitchen");
  AddRegularRow(gone, "Cellar");
  network_->Unplug(gone);
  MinMod.RegularCount++;  // a blank row: nothing to feed

  Timer1_Timer();
  ASSERT_EQ(fed_.size(), 1u);
  const FedReadings& cycle = fed_[0];
  EXPECT_EQ(cycle.list, FeedList::Regular);
  EXPECT_NEAR(cycle.dayNumber, DayNumberNow(), 1e-9);
  ASSERT_EQ(cycle.rows.size(), 2u);
  EXPECT_EQ(cycle.rows[0].name, "Kitchen");
  EXPECT_EQ(cycle.rows[0].rom, sim::RomText(network_->RomOf(warm)));
  EXPECT_EQ(cycle.rows[0].values[0], "22.5");
  EXPECT_EQ(cycle.rows[1].position, 1);
  EXPECT_EQ(cycle.rows[1].values[0], "Err");
}

TEST_F(ReadingsFeed, SpecialPassFeedsOnlyTheRowsItRead) {
  FMain.Text2.Text = "";  // no regular polling
  const auto first = network_->AddDS18B20(network_->Line(), sim::MakeRom(0x28, 1));
  network_->SetTemperature(first, 21.5);
  const auto monitor = network_->AddDS2438(network_->Line(), sim::MakeRom(0x26, 7));
  AddRow(first);
  AddRow(monitor);
  MinMod.SpecialTable[0][1] = "Battery";
  FMain.Text4.Text = "10";

  TickFor(3.0);  // the DS2438 is read in the first pass, the DS18B20 once its conversion ends
  std::vector<std::string> roms;
  for (const FedReadings& pass : fed_) {
    EXPECT_EQ(pass.list, FeedList::Special);
    for (const FedRow& row : pass.rows) roms.push_back(row.rom);
  }
  ASSERT_EQ(roms.size(), 2u) << "each row once: the interval of 10 s has not passed again";
  EXPECT_EQ(roms[0], Rom(1));
  EXPECT_EQ(fed_[0].rows[0].name, "Battery");
  EXPECT_EQ(roms[1], Rom(0));
  EXPECT_EQ(fed_.back().rows[0].values[0], "21.5");
}

TEST_F(ReadingsFeed, AThrowingListenerChangesNothing) {
  const auto warm = network_->AddDS18B20(network_->Line(), sim::MakeRom(0x28, 1));
  network_->SetTemperature(warm, 22.5);
  AddRegularRow(warm, "Kitchen");
  AddReadingsListener([](const FedReadings&) { throw std::runtime_error("broker gone"); });
  Timer1_Timer();
  EXPECT_EQ(fed_.size(), 1u);  // the other listener still ran
  EXPECT_EQ(FMain.Label6.Caption, "");
  EXPECT_GT(FMain.LastPollTime, 0.0);
  RemoveReadingsListener(listener_);
  TickFor(6.0);
  EXPECT_EQ(fed_.size(), 1u);
}

TEST(Notices, ComeBackInOrderFromAnyThreadAndOnce) {
  std::thread other([] { PostNotice("broker lost"); });
  other.join();
  PostNotice("broker found");
  EXPECT_EQ(TakeNotices(), (std::vector<std::string>{"broker lost", "broker found"}));
  EXPECT_TRUE(TakeNotices().empty());
}

}  // namespace
}  // namespace kelvix::testing
