// A hung adapter in the field: the DS2490's state endpoint or transfers stop answering, the
// kernel stops replying. Each wait is bounded by time, not by a count of polls (a state
// read that times out costs libusb's 50 ms, so 3,000 of them held a command for minutes);
// a stop asked for ends every wait at once; a single lost exchange is tried again at once;
// and a hung adapter is an adapter fault, not a noisy line. The transports here are the
// chip's and the kernel's models behind a stand-in that hangs where it is told to, and a
// clock that the hang moves on as the real time-outs would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/Abandon.h"
#include "adapters/ds2490/Ds2490Adapter.h"
#include "adapters/w1/W1Adapter.h"
#include "app/Headless.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/FMainModel.h"
#include "sensors/LineHealth.h"
#include "sensors/PubRead.h"
#include "sim/CouplerNetwork.h"
#include "sim/Network.h"
#include "sim/ProgramOnNetwork.h"
#include "sim/ds2490/Ds2490Chip.h"
#include "sim/w1/W1Kernel.h"

namespace kelvix {
namespace {

// Where a stand-in transport hangs, and the virtual seconds its time-outs cost.
struct Hang {
  bool state = false;      // the interrupt endpoint times out (libusb: 50 ms each)
  bool control = false;    // control transfers time out (Kelvix gives each 300 ms)
  bool bulkOut = false;    // so do bulk transfers out
  bool bulkIn = false;     // and in
  int usbErrorsToGive = 0; // the next transfers fail once each with an I/O error
  int stopAtPoll = -1;     // a stop is asked for at this timed-out state read
  double seconds = 0;
  int statePolls = 0;
  int transfers = 0;
};

class HangingUsb : public UsbTransport {
 public:
  HangingUsb(std::unique_ptr<UsbTransport> usb, Hang& hang) : usb_(std::move(usb)), hang_(hang) {}
  int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override {
    ++hang_.transfers;
    if (hang_.control) return TimedOut();
    if (hang_.usbErrorsToGive > 0) {
      --hang_.usbErrorsToGive;
      return kUsbIo;
    }
    return usb_->ControlOut(request, value, index);
  }
  int BulkOut(const std::uint8_t* data, int count) override {
    ++hang_.transfers;
    if (hang_.bulkOut) return TimedOut();
    return usb_->BulkOut(data, count);
  }
  int BulkIn(std::uint8_t* data, int count) override {
    ++hang_.transfers;
    if (hang_.bulkIn) return TimedOut();
    return usb_->BulkIn(data, count);
  }
  int InterruptIn(std::uint8_t* data, int capacity) override {
    ++hang_.transfers;
    if (!hang_.state) return usb_->InterruptIn(data, capacity);
    hang_.seconds += 0.05;
    if (++hang_.statePolls == hang_.stopAtPoll) RequestHeadlessStop();
    return kUsbTimeout;
  }

 private:
  int TimedOut() {
    hang_.seconds += 0.3;
    return kUsbTimeout;
  }
  std::unique_ptr<UsbTransport> usb_;
  Hang& hang_;
};

struct UsbRig {
  UsbRig() {
    network.SetBusTiming(sim::BusTiming::StandardSpeed);
    devices = BuildNetwork(network);
    sim::AddDs9490rIdChip(network);
    Ds2490Options options;
    options.recoverHoldOffSeconds = 1.0;
    options.seconds = [this] { return hang.seconds; };
    options.report = [this](const std::string& problem) { reports.push_back(problem); };
    auto opener = chip.Opener();
    adapter = std::make_unique<Ds2490Adapter>(
        options, [this, opener](const std::string& where, UsbOpenError& error, std::string& message) {
          auto usb = opener(where, error, message);
          return usb ? std::make_unique<HangingUsb>(std::move(usb), hang) : nullptr;
        });
  }
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  sim::Network network{clock};
  Devices devices{};
  sim::Ds2490Chip chip{sim::WireTo(network)};
  Hang hang;
  std::vector<std::string> reports;
  std::unique_ptr<Ds2490Adapter> adapter;
};

class AdapterHang : public ::testing::Test {
 protected:
  void SetUp() override { ClearHeadlessStop(); }
  void TearDown() override { ClearHeadlessStop(); }
};

TEST_F(AdapterHang, Ds2490HungInEachPlaceIsReportedWithinItsBoundAndComesBack) {
  const struct {
    const char* where;
    bool state, control, bulkOut, bulkIn;
    double atMostSeconds;  // of the clock the time-outs move on
    const char* said;
  } cases[] = {
      {"state endpoint", true, false, false, false, 0.55, "hung: its command did not finish"},
      {"control transfers", false, true, false, false, 0.3, "a 1-Wire command failed"},
      {"bulk out", false, false, true, false, 0.3, "sending data failed"},
      {"bulk in", false, false, false, true, 0.3, "reading data failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    UsbRig rig;
    const std::int32_t h = rig.adapter->TMExtendedStartSession(1, 6, nullptr);
    ASSERT_GT(h, 0);
    ASSERT_EQ(rig.adapter->TMSetup(h), 1);
    rig.hang.state = c.state;
    rig.hang.control = c.control;
    rig.hang.bulkOut = c.bulkOut;
    rig.hang.bulkIn = c.bulkIn;
    const double before = rig.hang.seconds;
    std::vector<std::uint8_t> block{0xCC, 0xBE, 0xFF};
    EXPECT_LT(rig.adapter->TMBlockIO(h, block.data(), 3), 0);
    EXPECT_LE(rig.hang.seconds - before, c.atMostSeconds) << "one call, bounded by time";
    EXPECT_NE(rig.adapter->LastError().find(c.said), std::string::npos) << rig.adapter->LastError();
    // The next call tries to bring it back; when that fails too, calls within the
    // hold-off cost nothing.
    EXPECT_LT(rig.adapter->TMBlockIO(h, block.data(), 3), 0);
    const int transfers = rig.hang.transfers;
    const double held = rig.hang.seconds;
    EXPECT_LT(rig.adapter->TMBlockIO(h, block.data(), 3), 0);
    EXPECT_EQ(rig.hang.transfers, transfers);
    EXPECT_EQ(rig.hang.seconds, held);
    // The adapter answers again: after the hold-off it is set up afresh and works.
    rig.hang.state = rig.hang.control = rig.hang.bulkOut = rig.hang.bulkIn = false;
    rig.hang.seconds += 1.0;
    EXPECT_EQ(rig.adapter->TMBlockIO(h, block.data(), 3), 3);
  }
}

TEST_F(AdapterHang, AStopEndsAHungWaitAtOnce) {
  UsbRig rig;
  const std::int32_t h = rig.adapter->TMExtendedStartSession(1, 6, nullptr);
  ASSERT_EQ(rig.adapter->TMSetup(h), 1);
  rig.hang.state = true;
  rig.hang.stopAtPoll = 2;  // SIGTERM arrives while the second state read waits
  EXPECT_LT(rig.adapter->TMTouchByte(h, 0xFF), 0);
  EXPECT_EQ(rig.hang.statePolls, 2) << "no poll after the stop";
  EXPECT_TRUE(AdapterWaitsAbandoned());
  // No attempt to bring the adapter back while the program stops.
  const int transfers = rig.hang.transfers;
  EXPECT_LT(rig.adapter->TMTouchByte(h, 0xFF), 0);
  EXPECT_EQ(rig.hang.transfers, transfers);
}

TEST_F(AdapterHang, SingleUsbErrorsInARowCostOnlyTheExchangesTheyMet) {
  UsbRig rig;
  const std::int32_t h = rig.adapter->TMExtendedStartSession(1, 6, nullptr);
  ASSERT_EQ(rig.adapter->TMSetup(h), 1);
  for (int burst = 0; burst < 3; ++burst) {
    SCOPED_TRACE(burst);
    rig.hang.usbErrorsToGive = 1;  // the reset's control transfer fails once
    std::vector<std::uint8_t> block{0xCC, 0xBE, 0xFF};
    EXPECT_LT(rig.adapter->TMBlockIO(h, block.data(), 3), 0);
    // The clock has not moved: the next exchange brings the adapter back at once.
    EXPECT_EQ(rig.adapter->TMBlockIO(h, block.data(), 3), 3);
  }
}

// The kernel's side answering nothing, or part of an answer.
class QuietKernel : public NetlinkChannel {
 public:
  QuietKernel(std::unique_ptr<NetlinkChannel> channel, int& keep) : channel_(std::move(channel)), keep_(keep) {}
  bool Send(const std::vector<std::uint8_t>& datagram) override { return channel_->Send(datagram); }
  int Receive(std::vector<std::uint8_t>& datagram, double timeoutSeconds) override {
    // keep_ < 0: everything; otherwise the next keep_ datagrams, then silence.
    if (keep_ == 0) {
      while (channel_->Receive(datagram, 0) > 0) {
      }
      return 0;
    }
    if (keep_ > 0) --keep_;
    return channel_->Receive(datagram, timeoutSeconds);
  }

 private:
  std::unique_ptr<NetlinkChannel> channel_;
  int& keep_;
};

TEST_F(AdapterHang, KernelSilencesAreToldApart) {
  const struct {
    const char* what;
    int keep;     // datagrams the kernel's answer gets through
    bool stop;
    const char* said;
  } cases[] = {
      {"no answer at all", 0, false, "no answer from the kernel"},
      {"the data reply but no status", 1, false, "stopped part-way"},
      {"a stop asked for", 0, true, "the program is stopping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    sim::Network network(clock);
    network.AddDS18B20(network.Line(), sim::MakeRom(0x28, 0x51));
    sim::W1Kernel kernel(sim::WireTo(network));
    int keep = -1;
    auto opener = kernel.Opener();
    W1Options options;
    W1Adapter adapter(options, [&keep, opener](std::string& message) -> std::unique_ptr<NetlinkChannel> {
      auto channel = opener(message);
      if (!channel) return nullptr;
      return std::make_unique<QuietKernel>(std::move(channel), keep);
    });
    const std::int32_t h = adapter.TMExtendedStartSession(0, 7, nullptr);
    ASSERT_GT(h, 0);
    ASSERT_EQ(adapter.TMSetup(h), 1);
    keep = c.keep;
    if (c.stop) AbandonAdapterWaits();
    EXPECT_LT(adapter.TMTouchByte(h, 0xFF), 0);
    EXPECT_NE(adapter.LastError().find(c.said), std::string::npos) << adapter.LastError();
    ResumeAdapterWaits();
  }
}

// The whole regular cycle on a DS2490 that hangs under way, with the program told to stop.
class HungCycle : public ProgramOnNetworkTest<AdapterHang> {};

TEST_F(HungCycle, AStopWhileTheAdapterHangsKeepsEveryRowAndCallsNoLineNoisy) {
  MakeFolder("kelvix-hung-");
  UsbRig rig;
  StartOnNetwork(folder_, rig.clock, rig.adapter.get(), host);
  FMain.Check1.Value = 0;
  PollRegularSensors();
  const Seen before = Snapshot();
  ASSERT_FALSE(before.regular.empty());
  // The host yields as the headless one does: a stop asked for switches the polling off.
  const int yielded = host.doEventsCalls;
  host.onDoEvents = [&](int call) {
    if (HeadlessStopRequested()) FMain.Timer1.Enabled = false;
    if (call == yielded + 3) {
      rig.hang.state = true;
      rig.hang.stopAtPoll = rig.hang.statePolls + 3;
    }
  };
  PollRegularSensors();
  EXPECT_FALSE(FMain.Timer1.Enabled) << rig.hang.statePolls << " state reads";
  const Seen after = Snapshot();
  for (std::size_t r = 0; r < before.regular.size(); ++r) {
    EXPECT_EQ(after.regular[r].find("Err"), std::string::npos) << after.regular[r];
  }
  EXPECT_FALSE(LineShowedErrors()) << "a hung adapter is not a noisy line";
  EXPECT_FALSE(LineReportedNoisy());
  ClearHeadlessStop();
}

}  // namespace
}  // namespace kelvix
