#pragma once
// A DS2490 USB 1-Wire bridge (the chip of the DS9490R adapter), modelled at its USB
// transfers as its datasheet describes them: vendor requests on endpoint 0 (control,
// communication and mode commands), the 16 state bytes and the result bytes on the
// interrupt endpoint EP1, the 128-byte EP2 (to the bus) and EP3 (from the bus) FIFOs on
// the bulk endpoints. Communication commands run on the 1-Wire line behind (ChipWire):
// 1-WIRE RESET with its NRS/SH result bits, BIT I/O, BYTE I/O, BLOCK I/O (with RST),
// MATCH ACCESS, SEARCH ACCESS with a search path from EP2 (at a discrepancy the chip goes
// the path's way; SM = 1 returns the ROMs found, and with RTS the next search path when
// devices remain), PULSE and SET DURATION, each with the embedded IM, ICP, NTF, F, SPU and
// RST bits. A strong pull-up of infinite duration lasts until a HALT EXECUTION control
// command; the chip is not idle meanwhile. Commands without IM wait for START EXE, and a
// request the chip does not know is answered with a stall.
//
// Time: every transfer takes one 1 ms USB frame (endpoint 1 is polled once a frame in the
// alternate setting every driver uses); the 1-Wire slots and pulses take their own time on
// the line's clock. The model runs each command at once when it arrives, which costs the
// host the same time as polling for it.
//
// Follows the DS2490 datasheet (commands, state register layout, result codes, mode
// defaults) as summarised in the project's 1-Wire facts, section 11.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ds2490/UsbTransport.h"
#include "sim/ds2480b/Ds2480bChip.h"  // ChipWire, WireTo

namespace sim {

class Network;

class Ds2490Chip : public kelvix::UsbTransport {
 public:
  explicit Ds2490Chip(ChipWire wire);

  int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override;
  int BulkOut(const std::uint8_t* data, int count) override;
  int BulkIn(std::uint8_t* data, int count) override;
  int InterruptIn(std::uint8_t* data, int capacity) override;

  // Power-on state (also what a CTL RESET DEVICE gives).
  void PowerOn();
  // Pulled out: every transfer fails as with a device that is gone. Plugged in again:
  // powered on afresh.
  void SetPlugged(bool plugged);
  bool Plugged() const { return plugged_; }
  // What opening the device meets (a test of the busy or forbidden device).
  void SetOpenError(kelvix::UsbOpenError error) { openError_ = error; }
  // The opener the adapter is given: it hands out this chip while it is plugged in.
  kelvix::UsbOpener Opener();

  // For tests: mode values, state and traffic.
  std::uint8_t ModeValue(int code) const { return modes_[code & 7]; }
  bool StrongPullupActive() const { return spua_; }
  bool StrongPullupEnabled() const { return spue_; }
  long Transfers() const { return transfers_; }
  long Commands() const { return commands_; }

 private:
  struct Queued {
    std::uint16_t value, index;
  };
  void Frame();
  int Execute(std::uint16_t value, std::uint16_t index);
  void Result(std::uint8_t code, std::uint16_t value);
  void AfterData(std::uint16_t value);  // the strong pull-up after a bit/byte/block (SPU)
  void EndPulse();
  bool TakeEp2(std::uint8_t& byte);
  void PutEp3(std::uint8_t byte);
  std::uint8_t Reset(std::uint16_t value, std::uint16_t index, bool& presence);
  void Search(std::uint16_t value, std::uint16_t index);
  void RunQueue();

  ChipWire wire_;
  bool plugged_ = true;
  kelvix::UsbOpenError openError_ = kelvix::UsbOpenError::None;
  std::uint8_t modes_[8] = {};
  bool spue_ = false, prge_ = false, spce_ = false;
  bool spua_ = false;      // strong pull-up on now
  bool endless_ = false;   // ... until halted
  bool halted_ = false;
  bool ep0f_ = false;
  std::deque<std::uint8_t> ep2_, ep3_;
  std::vector<std::uint8_t> results_;
  std::vector<Queued> queue_;
  std::uint16_t current_ = 0;  // the command being executed (a pull-up that lasts)
  long transfers_ = 0;
  long commands_ = 0;
};

// The ID chip every DS9490R carries on its own 1-Wire line (family 0x81).
void AddDs9490rIdChip(Network& network);

}  // namespace sim
