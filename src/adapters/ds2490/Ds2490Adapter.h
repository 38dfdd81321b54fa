#pragma once
// A DS2490 USB 1-Wire bridge (the DS9490R adapter) as a bus master: its primitives over
// the USB transfers; the twelve calls are BusMaster's.
//
// All work goes through the chip's own commands on endpoint 0: a 1-Wire reset with its
// result byte (presence, short), byte and block exchanges with the data on the bulk
// endpoints, the strong pull-up after a byte (armed with SPU, held until the host halts
// it), and the chip's search accelerator (SEARCH ACCESS), which walks one whole ROM per
// command instead of three USB exchanges per bit. State and results are read from the
// interrupt endpoint. Set-up resets the chip, selects flexible speed with a 1.37 V/us
// slew (as recommended for longer lines), and enables the strong pull-up with no end of
// its own. The adapter's own ID chip (family 0x81) is left out of searches: it is part of
// the adapter, not of the network. A lost device (unplugged) is opened again by the next
// call after a hold-off, and set up afresh.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/BusMaster.h"
#include "adapters/ds2490/UsbTransport.h"

namespace kelvix {

struct Ds2490Options {
  std::string where;                  // "" = the first DS2490 found, else "BUS-ADDRESS"
  double recoverHoldOffSeconds = 1.0; // no new attempt to open a lost device before this
  // A command the chip has not finished this long after it was sent counts as hung (the
  // longest the program sends, a search, needs about 15 ms; a strong pull-up is ended
  // by the host). Every transfer of the transport is bounded as well.
  double hangSeconds = 0.5;
  std::function<double()> seconds;    // monotonic seconds; empty: the steady clock
  std::function<void(const std::string&)> report;  // each new problem, for the operator
};

class Ds2490Adapter : public BusMaster {
 public:
  Ds2490Adapter(Ds2490Options options, UsbOpener opener);
  ~Ds2490Adapter() override;

 protected:
  std::int32_t Open() override;
  std::int16_t SetUp() override;
  void Close() override;
  bool InStep() const override { return inStep_ && usb_; }
  bool Recover() override;
  std::int16_t ResetAndBlock(std::uint8_t* buffer, std::int16_t count, bool powerLast,
                             const std::vector<std::uint8_t>& ahead, std::uint8_t* aheadAnswers) override;
  std::int16_t Touch(std::uint8_t byte, bool powerAfter) override;
  std::int16_t PullupNow() override;
  std::int16_t EndPullup() override;
  std::int16_t SearchPass(std::uint8_t* state, SearchStart start) override;
  std::string Who() const override;

 private:
  // What a wait for the chip found.
  struct Outcome {
    bool ok = false;
    std::vector<std::uint8_t> results;  // result bytes (0xA5 "device detected" left out)
    int dataIn = 0;                     // bytes waiting on EP3
    std::uint8_t status = 0;            // device status register
  };

  bool SetUpChip();
  bool Transfer(int result, const char* what);
  bool Control(std::uint16_t code);
  bool Mode(std::uint16_t code, std::uint16_t value);
  bool Comm(std::uint16_t value, std::uint16_t index);
  // Reads the state until the chip is idle, or until dataIn bytes wait on EP3 (>= 0).
  Outcome Wait(int dataIn = -1);
  bool ReadData(std::uint8_t* data, int count);
  // The chip did not finish in time: said with what hung, and set up afresh later.
  void Hung(const std::string& what);
  // A stop was asked for: waits end at once (the adapter is set up again afterwards).
  bool StopAsked();
  std::int16_t Reset();
  void Lost();

  Ds2490Options options_;
  UsbOpener opener_;
  std::unique_ptr<UsbTransport> usb_;
  bool inStep_ = false;
};

}  // namespace kelvix
