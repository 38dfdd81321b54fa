#pragma once
// A DS2480B serial 1-Wire line driver, modelled byte by byte as its datasheet describes
// it: command and data modes, the E3 escape, 1-Wire reset with its response byte, single
// bits with an optional strong pull-up, the search accelerator, pulses of predefined or
// infinite duration, the configuration parameters with their response bytes, and the
// baud-rate change. The chip drives a 1-Wire line through the master operations of
// ChipWire (a simulated network, or anything a test puts there).
//
// Timing, as on the real chip: every byte that crosses the serial line costs ten bit
// times at the chip's current rate. A byte is acted on once it is in and the 1-Wire side
// is free; its answer leaves once the slots are done and the transmit wire is free. The
// line is full duplex and the slots of one byte run while the next byte comes in, so at
// 9600 baud a stream of n data bytes takes about n + 1 byte times and each answer leaves
// one byte time after its slots. The chip's time line is the clock of the line behind it
// (ChipWire::now), on which it waits for its bytes and pulses through ChipWire::spend.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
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
  // Seconds on the line's clock, where slots and spend take their time. May be empty:
  // the chip then keeps a time line of its own, on which slots take no time.
  std::function<double()> now;
};

// One answer byte and the moment its stop bit is out, on the chip's time line; with
// notes on, what it means ("presence", "pulse ended", ...).
struct ChipAnswer {
  std::uint8_t byte = 0;
  double due = 0.0;
  std::string note;
};

// The master operations of a simulated network, for a chip attached to it.
ChipWire WireTo(Network& network);

class Ds2480bChip {
 public:
  explicit Ds2480bChip(ChipWire wire, int powerOnBaud = 9600);

  // Power-on or master reset: command mode at the power-on rate, parameters at their
  // default codes, the next byte taken as the timing byte (no 1-Wire activity).
  void MasterReset();
  // One byte from the host that started on the serial line at sentAt (chip time), or
  // right after the byte before while the line was still busy with it; the chip's
  // answers, if any, are appended to out with their times.
  void Receive(std::uint8_t byte, double sentAt, std::vector<ChipAnswer>& out);
  // The same for bytes sent back to back; answers only.
  void Receive(std::uint8_t byte, std::vector<std::uint8_t>& out);

  int Baud() const;
  bool DataMode() const { return dataMode_; }
  bool AwaitingTiming() const { return awaitingTiming_; }
  bool PulseActive() const { return pulse_ != Pulse::None; }
  std::uint8_t Parameter(int code) const { return parameters_[code & 7]; }
  // When the serial line was last busy either way, on the chip's time line.
  double SerialSeconds() const { return std::max(receiveDone_, transmitDone_); }
  // When the last byte from the host was in, on the chip's time line.
  double ReceivedAt() const { return receiveDone_; }
  // The chip's time line: the line's clock, or the chip's own.
  double Now() const { return wire_.now ? wire_.now() : ownTime_; }
  // Lets the chip's time line run on to t (nothing when it is there already).
  void WaitUntil(double t);
  // With notes on, every host byte and answer is described for a byte trace.
  void SetNotes(bool on) { notes_ = on; }
  // What the last host byte was to the chip ("1-Wire reset, flexible speed").
  const std::string& Note() const { return note_; }
  // Whether a 12 V programming supply is connected (reported in the reset byte).
  void SetProgrammingVoltage(bool present) { vpp_ = present; }

 private:
  enum class Pulse { None, StrongPullup, Program, BitPullup, BytePullup };

  using Out = std::vector<ChipAnswer>;
  void Command(std::uint8_t byte, Out& out);
  void Data(std::uint8_t byte, Out& out);
  void Configuration(std::uint8_t byte, Out& out);
  void OneWireReset(std::uint8_t byte, Out& out);
  void SingleBit(std::uint8_t byte, Out& out);
  void PulseCommand(std::uint8_t byte, Out& out);
  std::uint8_t SearchByte(std::uint8_t request);
  int Slot(int bit);
  std::uint8_t SlotsByte(std::uint8_t byte);
  void StartPulse(Pulse kind, std::uint8_t response, Out& out);
  void EndPulse(Out& out);
  double PulseSeconds(Pulse kind) const;
  void Spend(double seconds);
  void Send(std::uint8_t byte, Out& out, std::string note = {});
  void Describe(std::string note);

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
  double receiveDone_ = 0.0;   // chip time when the last byte from the host was in
  double transmitDone_ = 0.0;  // chip time when the last answer was out
  double ownTime_ = 0.0;       // the time line when the line behind keeps none
  bool notes_ = false;
  std::string note_;
};

}  // namespace sim
