#pragma once
// A DS2480B serial 1-Wire line driver, modelled byte by byte as its datasheet describes
// it: command and data modes, the E3 escape, 1-Wire reset with its response byte, single
// bits with an optional strong pull-up, the search accelerator, pulses of predefined or
// infinite duration, the configuration parameters with their response bytes, and the
// baud-rate change. The chip drives a 1-Wire line through the master operations of
// ChipWire (a simulated network, or anything a test puts there).
//
// Serial timing: every byte that crosses the serial line costs ten bit times at the
// chip's current rate. The line is full duplex: answers travel on the transmit wire while
// the next commands come in on the receive wire, so a stream of n data bytes takes n + 1
// byte times, not 2n. SerialSeconds() is the time both wires have been busy so far; the
// server lets it pass on the simulation's clock.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Network;

// What the line behind the chip answers to a reset.
enum class WireReset { Presence, NoPresence, Short };

struct ChipWire {
  std::function<WireReset()> reset;
  std::function<int(int)> touchBit;                    // writes 1 (a read slot) or 0; the bit sampled
  std::function<std::uint8_t(std::uint8_t)> touchByte; // eight slots, LSB first
  std::function<void(bool)> strongPullup;
  // Arm the strong pull-up to take over at the very end of the next slot / byte, before
  // a parasite device that starts converting there can miss its power. May be empty: the
  // chip then turns the pull-up on right after the slot.
  std::function<void()> primePullupAfterBit;
  std::function<void()> primePullupAfterByte;
  std::function<void(double)> spend;                   // lets time pass (pulses, serial bytes); may be empty
};

// The master operations of a simulated network, for a chip attached to it.
ChipWire WireTo(Network& network);

class Ds2480bChip {
 public:
  explicit Ds2480bChip(ChipWire wire, int powerOnBaud = 9600);

  // Power-on or master reset: command mode at the power-on rate, parameters at their
  // default codes, the next byte taken as the timing byte (no 1-Wire activity).
  void MasterReset();
  // One byte from the host; the chip's answers, if any, are appended to out.
  void Receive(std::uint8_t byte, std::vector<std::uint8_t>& out);

  int Baud() const;
  bool DataMode() const { return dataMode_; }
  bool PulseActive() const { return pulse_ != Pulse::None; }
  std::uint8_t Parameter(int code) const { return parameters_[code & 7]; }
  double SerialSeconds() const { return std::max(receiveDone_, transmitDone_); }
  // The host read every answer before sending on: its next byte starts after them.
  void HostWaited();
  // Whether a 12 V programming supply is connected (reported in the reset byte).
  void SetProgrammingVoltage(bool present) { vpp_ = present; }

 private:
  enum class Pulse { None, StrongPullup, Program, BitPullup, BytePullup };

  void Command(std::uint8_t byte, std::vector<std::uint8_t>& out);
  void Data(std::uint8_t byte, std::vector<std::uint8_t>& out);
  void Configuration(std::uint8_t byte, std::vector<std::uint8_t>& out);
  void OneWireReset(std::uint8_t byte, std::vector<std::uint8_t>& out);
  void SingleBit(std::uint8_t byte, std::vector<std::uint8_t>& out);
  void PulseCommand(std::uint8_t byte, std::vector<std::uint8_t>& out);
  std::uint8_t SearchByte(std::uint8_t request);
  int Slot(int bit);
  std::uint8_t SlotsByte(std::uint8_t byte);
  void StartPulse(Pulse kind, std::uint8_t response, std::vector<std::uint8_t>& out);
  void EndPulse(std::vector<std::uint8_t>& out);
  double PulseSeconds(Pulse kind) const;
  void Spend(double seconds);
  void Send(std::uint8_t byte, std::vector<std::uint8_t>& out);

  ChipWire wire_;
  int powerOnBaudCode_;
  bool awaitingTiming_ = true;
  bool dataMode_ = false;
  bool escapePending_ = false;  // an E3 seen in data mode; the next byte decides
  bool accelerator_ = false;
  bool armedAfterByte_ = false; // strong pull-up after every data byte
  bool vpp_ = false;
  std::uint8_t speed_ = 0;      // speed bits of the last reset / bit / accelerator command
  Pulse pulse_ = Pulse::None;
  std::uint8_t pulseResponse_ = 0;
  std::array<std::uint8_t, 8> parameters_{};
  double receiveDone_ = 0.0;   // serial time when the last byte from the host was in
  double transmitDone_ = 0.0;  // serial time when the last answer was out
};

}  // namespace sim
