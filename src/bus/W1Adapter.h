#pragma once
// The twelve adapter calls answered by a Linux kernel 1-Wire bus master (w1-gpio on a
// Raspberry Pi, a DS2482 on I2C, a DS2490 under the kernel's driver, ...), through the
// kernel's w1 netlink interface: W1_LIST_MASTERS to find the master, and W1_MASTER_CMD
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

#include "bus/Adapter.h"
#include "bus/NetlinkChannel.h"

namespace kelvix {

struct W1Options {
  std::uint32_t master = 0;            // 0 = the first master listed, else its number (w1_bus_masterN)
  double replyTimeoutSeconds = 5.0;    // a search of a long bit-banged line takes a while
  double recoverHoldOffSeconds = 1.0;
  std::function<void(const std::string&)> report;
};

// The masters the kernel lists, or an empty list with message set when it cannot be asked.
std::vector<std::uint32_t> ListW1Masters(NetlinkChannel& channel, std::string& message);

class W1Adapter : public Adapter {
 public:
  W1Adapter(W1Options options, NetlinkOpener opener);
  ~W1Adapter() override;

  std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) override;
  std::int32_t TMExtendedStartSession(std::int16_t portNum, std::int16_t portType, void* reserved) override;
  std::int16_t TMSetup(std::int32_t handle) override;
  std::int16_t TMFirst(std::int32_t handle, std::uint8_t* stateBuffer) override;
  std::int16_t TMNext(std::int32_t handle, std::uint8_t* stateBuffer) override;
  std::int16_t TMFamilySearchSetup(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t family) override;
  std::int16_t TMRom(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t* rom) override;
  std::int16_t TMTouchByte(std::int32_t handle, std::int16_t byte) override;
  std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) override;
  std::int16_t TMOneWireLevel(std::int32_t handle, std::int16_t operation, std::int16_t levelMode,
                              std::int16_t primed) override;
  std::int16_t TMEndSession(std::int32_t handle) override;

  const std::string& LastError() const { return lastError_; }
  std::uint32_t Master() const { return master_; }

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

  bool SessionOk(std::int32_t handle) const;
  bool Connect();
  bool EnsureConnected();
  Answer Run(const std::vector<Command>& commands);
  std::int16_t Search(std::uint8_t* state, bool first);
  void Lost(const std::string& why);
  void Fail(const std::string& what);
  void Note(const std::string& problem);

  W1Options options_;
  NetlinkOpener opener_;
  std::unique_ptr<NetlinkChannel> channel_;
  std::uint32_t master_ = 0;
  std::uint32_t seq_ = 1;
  std::int32_t handle_ = 0;
  bool connected_ = false;
  bool pullup_ = false;
  int familyWanted_ = -1;
  std::vector<std::array<std::uint8_t, 8>> found_;  // the last search's ROMs, in its order
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point nextRecovery_{};
  std::string lastError_;
};

}  // namespace kelvix
