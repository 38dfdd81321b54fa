#pragma once
// A Linux kernel 1-Wire bus master (w1-gpio on a
// Raspberry Pi, a DS2482 on I2C, a DS2490 under the kernel's driver, ...), through the
// kernel's w1 netlink interface, as a bus master (the twelve calls are BusMaster's):
// W1_LIST_MASTERS to find the master, and W1_MASTER_CMD
// with RESET, TOUCH and SEARCH on it. Every exchange is one request datagram, answered by
// a data reply (touch, search) and a status reply per command.
//
// What the interface cannot do: it has no strong pull-up (the kernel gives one only to its
// own family drivers), so a pull-up asked for is noted and the line stays on its normal
// pull-up; and a search is always the kernel's whole search, whose results are handed out
// one by one. The DS9490R's ID chip (family 0x81) is left out as with the USB adapter.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/BusMaster.h"
#include "adapters/w1/NetlinkChannel.h"

namespace kelvix {

struct W1Options {
  std::uint32_t master = 0;            // 0 = the first master listed, else its number (w1_bus_masterN)
  double replyTimeoutSeconds = 5.0;    // a search of a long bit-banged line takes a while
  double recoverHoldOffSeconds = 1.0;
  std::function<void(const std::string&)> report;
  std::function<double()> seconds;     // monotonic seconds; empty: the steady clock
};

// The masters the kernel lists, or an empty list with message set when it cannot be asked.
std::vector<std::uint32_t> ListW1Masters(NetlinkChannel& channel, std::string& message);

class W1Adapter : public BusMaster {
 public:
  W1Adapter(W1Options options, NetlinkOpener opener);
  ~W1Adapter() override;

  std::uint32_t Master() const { return master_; }

 protected:
  std::int16_t DefaultPortNumber() const override { return static_cast<std::int16_t>(options_.master); }
  std::int32_t Open() override;
  std::int16_t SetUp() override;
  void Close() override;
  bool InStep() const override { return connected_ && channel_; }
  bool Recover() override { return Connect(); }
  std::int16_t ResetAndBlock(std::uint8_t* buffer, std::int16_t count, bool powerLast,
                             const std::vector<std::uint8_t>& ahead, std::uint8_t* aheadAnswers) override;
  std::int16_t Touch(std::uint8_t byte, bool powerAfter) override;
  std::int16_t PullupNow() override { return kErrNoSuchFunction; }
  std::int16_t EndPullup() override { return 0; }
  std::int16_t SearchPass(std::uint8_t* state, SearchStart start) override;
  bool HasStrongPullup() const override { return false; }
  std::string NoStrongPullupNote() const override;
  std::string Who() const override;

 private:
  struct Command {
    std::uint8_t cmd = 0;
    std::vector<std::uint8_t> data;
  };
  struct Answer {
    bool ok = false;                // every command got its status
    bool gone = false;              // the master is no longer there
    std::vector<int> status;        // per command: 0, or the kernel's error number
    std::vector<std::vector<std::uint8_t>> data;  // per command: the data replied
  };

  bool Connect();
  Answer Run(const std::vector<Command>& commands);
  void Lost(const std::string& why);

  W1Options options_;
  NetlinkOpener opener_;
  std::unique_ptr<NetlinkChannel> channel_;
  std::uint32_t master_ = 0;
  std::uint32_t seq_ = 1;
  bool connected_ = false;
  std::vector<std::array<std::uint8_t, 8>> found_;  // the last search's ROMs, in its order
  std::size_t next_ = 0;
};

}  // namespace kelvix
