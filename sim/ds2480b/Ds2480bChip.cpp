// The DS2480B chip model: decoding of the host's bytes in command and data mode.
#include "sim/ds2480b/Ds2480bChip.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "adapters/ds2480b/Ds2480bCodes.h"

namespace sim {

using namespace kelvix::ds2480b;

namespace {

constexpr double kBitsPerSerialByte = 10.0;  // start, eight data bits, stop
constexpr double kInfinite = -1.0;

// Strong pull-up duration by SPUD code, seconds (code 110 must not be used; the model
// treats it like 111, until terminated).
constexpr double kSpudSeconds[8] = {0.0164, 0.0655, 0.131, 0.262, 0.524, 1.048, kInfinite, kInfinite};
// Programming pulse duration by PPD code, seconds.
constexpr double kPpdSeconds[8] = {32e-6, 64e-6, 128e-6, 256e-6, 512e-6, 1024e-6, 2048e-6, kInfinite};

// The pulse response byte of a strong pull-up that followed a single bit: reported as
// the end of a 5 V pulse, whose top six bits echo the pulse command.
constexpr std::uint8_t kBitPullupResponse = kPulseStrongPullup & 0xFC;

const char* SpeedName(std::uint8_t speedBits) {
  switch (speedBits) {
    case kSpeedStandard: return "standard";
    case kSpeedFlexible: return "flexible";
    case kSpeedOverdrive: return "overdrive";
    default: return "pulse";
  }
}

const char* kParameterNames[8] = {"read", "PDSRC", "PPD", "SPUD", "W1LT", "DSO/W0RT", "LOAD", "RBR"};

std::string Hex(std::uint8_t b) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[b >> 4], digits[b & 15]};
}

std::string PulseLength(double seconds) {
  if (seconds < 0) return "until terminated";
  char text[32];
  if (seconds < 0.01) {
    std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%g ms", seconds * 1000.0);
  }
  return text;
}

bool IsTerminate(std::uint8_t byte) {
  return (byte & kCommandBit) && (byte & kFunctionMask) == kFunctionPulse &&
         (byte & kSpeedMask) != kSpeedPulse && (byte & kFieldP) && (byte & 1);
}

}  // namespace

Ds2480bChip::Ds2480bChip(ChipWire wire, int powerOnBaud) : wire_(std::move(wire)) {
  const int code = BaudCode(powerOnBaud);
  powerOnBaudCode_ = code < 0 ? kRbr9600 : code;
  MasterReset();
}

void Ds2480bChip::MasterReset() {
  if (pulse_ != Pulse::None && pulse_ != Pulse::Program && wire_.strongPullup) wire_.strongPullup(false);
  awaitingTiming_ = true;
  dataMode_ = false;
  escapePending_ = false;
  accelerator_ = false;
  armedAfterByte_ = false;
  speed_ = kSpeedStandard;
  pulse_ = Pulse::None;
  parameters_.fill(0);
  parameters_[kParamRbr] = static_cast<std::uint8_t>(powerOnBaudCode_);
}

int Ds2480bChip::Baud() const { return kBaudByCode[parameters_[kParamRbr] & 3]; }

void Ds2480bChip::Spend(double seconds) {
  if (seconds <= 0) return;
  if (wire_.spend) wire_.spend(seconds);
  if (!wire_.now) ownTime_ += seconds;
}

void Ds2480bChip::WaitUntil(double t) { Spend(t - Now()); }

void Ds2480bChip::Describe(std::string note) {
  if (notes_) note_ = std::move(note);
}

void Ds2480bChip::Send(std::uint8_t byte, Out& out, std::string note) {
  // An answer leaves once the chip has it (its slots done) and the transmit wire is free;
  // it is out one byte time later.
  transmitDone_ = std::max(transmitDone_, Now()) + kBitsPerSerialByte / Baud();
  out.push_back(ChipAnswer{byte, transmitDone_, notes_ ? std::move(note) : std::string()});
}

void Ds2480bChip::Receive(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  Out answers;
  Receive(byte, receiveDone_, answers);
  for (const auto& a : answers) out.push_back(a.byte);
}

void Ds2480bChip::Receive(std::uint8_t byte, double sentAt, Out& out) {
  if (notes_) note_.clear();
  // The byte is in one byte time after its start bit; the chip takes it up then, or once
  // the slots of the bytes before are done.
  receiveDone_ = std::max(sentAt, receiveDone_) + kBitsPerSerialByte / Baud();
  WaitUntil(receiveDone_);
  if (awaitingTiming_) {
    // The calibration byte after a master reset: timing only, no 1-Wire activity.
    awaitingTiming_ = false;
    Describe("timing byte after the master reset (no 1-Wire activity)");
    return;
  }
  if (pulse_ != Pulse::None) {
    if (pulse_ == Pulse::BytePullup) {
      // The pull-up after a data byte lasts until the host sends on.
      wire_.strongPullup(false);
      pulse_ = Pulse::None;
    } else if (!dataMode_ && IsTerminate(byte)) {
      Describe("terminate pulse");
      EndPulse(out);  // the termination command has no answer of its own
      return;
    } else {
      EndPulse(out);
    }
  }
  if (dataMode_) {
    Data(byte, out);
  } else {
    Command(byte, out);
  }
}

void Ds2480bChip::Data(std::uint8_t byte, Out& out) {
  if (escapePending_) {
    escapePending_ = false;
    if (byte != kSwitchToCommandMode) {
      // E3 followed by anything else: back in command mode, and this byte is a command.
      dataMode_ = false;
      Command(byte, out);
      return;
    }
  } else if (byte == kSwitchToCommandMode) {
    escapePending_ = true;
    Describe("E3: to command mode, unless another E3 follows");
    return;
  }
  if (accelerator_) {
    const std::uint8_t answer = SearchByte(byte);
    if (notes_) {
      // Four ROM bits: the direction taken (r') and whether both values answered (d).
      std::string taken, conflicts;
      for (int k = 0; k < 4; ++k) {
        taken += ((answer >> (2 * k + 1)) & 1) ? '1' : '0';
        conflicts += ((answer >> (2 * k)) & 1) ? '1' : '0';
      }
      Describe("search: 4 ROM bits, 12 slots, preferred " + std::string{(byte & 0x02) ? '1' : '0', (byte & 0x08) ? '1' : '0',
                                                                     (byte & 0x20) ? '1' : '0', (byte & 0x80) ? '1' : '0'});
      Send(answer, out, "ROM bits taken " + taken + ", discrepancies " + conflicts);
    } else {
      Send(answer, out);
    }
    return;
  }
  if (armedAfterByte_ && speed_ != kSpeedOverdrive && wire_.primePullupAfterByte) wire_.primePullupAfterByte();
  const std::uint8_t sampled = SlotsByte(byte);
  if (notes_) {
    Describe("data: 8 slots, write " + Hex(byte) + (armedAfterByte_ ? ", strong pull-up after it" : ""));
    Send(sampled, out, "read " + Hex(sampled));
  } else {
    Send(sampled, out);
  }
  if (armedAfterByte_) StartPulse(Pulse::BytePullup, 0, out);
}

void Ds2480bChip::Command(std::uint8_t byte, Out& out) {
  if ((byte & 1) == 0) {
    Describe("not a command (bit 0 clear), ignored");
    return;
  }
  if ((byte & kCommandBit) == 0) {
    Configuration(byte, out);
    return;
  }
  switch (byte & kFunctionMask) {
    case kFunctionSingleBit:
      SingleBit(byte, out);
      return;
    case kFunctionSearch:
      // Search accelerator on or off; no answer.
      accelerator_ = (byte & kFieldP) != 0;
      speed_ = byte & kSpeedMask;
      Describe(std::string("search accelerator ") + (accelerator_ ? "on" : "off") + ", " + SpeedName(speed_) + " speed");
      return;
    case kFunctionReset:
      OneWireReset(byte, out);
      return;
    default:
      break;
  }
  if ((byte & kSpeedMask) == kSpeedPulse) {
    PulseCommand(byte, out);
  } else if (byte & kFieldP) {
    // Terminate pulse with no pulse running: nothing to do.
    Describe("terminate pulse (none running)");
  } else if ((byte & kFieldM) == 0) {
    dataMode_ = true;
    Describe("to data mode");
  } else {
    // "Command mode" while already in it: nothing to do.
    Describe("to command mode (already there)");
  }
}

void Ds2480bChip::Configuration(std::uint8_t byte, Out& out) {
  const int parameter = (byte >> kConfigParameterShift) & 7;
  const int value = (byte >> kConfigValueShift) & 7;
  if (parameter == kParamRead) {
    Describe(std::string("read parameter ") + kParameterNames[value]);
    Send(static_cast<std::uint8_t>(parameters_[value] << kConfigValueShift), out,
         std::string(kParameterNames[value]) + " = code " + std::to_string(parameters_[value]));
    return;
  }
  // A new line rate applies at once: the answer already goes out at it.
  parameters_[parameter] = static_cast<std::uint8_t>(value);
  Describe(std::string("set ") + kParameterNames[parameter] + " = code " + std::to_string(value) +
           (parameter == kParamRbr ? " (" + std::to_string(Baud()) + " baud from the answer on)" : ""));
  Send(static_cast<std::uint8_t>(byte & 0xFE), out, "parameter set");
}

void Ds2480bChip::OneWireReset(std::uint8_t byte, Out& out) {
  speed_ = byte & kSpeedMask;
  WireReset result = WireReset::NoPresence;
  // None of the devices on the line runs at overdrive speed: they do not answer a short
  // overdrive reset.
  if (speed_ != kSpeedOverdrive) result = wire_.reset();
  std::uint8_t response = kResetResponseTag | kResetChipIdDs2480b | (vpp_ ? kResetVppAvailable : 0);
  const char* seen = "";
  switch (result) {
    case WireReset::Presence: response |= kResetPresence; seen = "presence"; break;
    case WireReset::NoPresence: response |= kResetNoPresence; seen = "no presence"; break;
    case WireReset::Short: response |= kResetShorted; seen = "line shorted"; break;
  }
  Describe(std::string("1-Wire reset, ") + SpeedName(speed_) + " speed");
  Send(response, out, seen);
}

void Ds2480bChip::SingleBit(std::uint8_t byte, Out& out) {
  speed_ = byte & kSpeedMask;
  const int written = (byte & kFieldP) ? 1 : 0;
  if ((byte & kFieldM) && speed_ != kSpeedOverdrive && wire_.primePullupAfterBit) wire_.primePullupAfterBit();
  const int sampled = Slot(written);
  const auto response = static_cast<std::uint8_t>(kCommandBit | (byte & (kFieldP | kSpeedMask)) |
                                                  (sampled ? kBitResponseValue : 0));
  Describe(std::string("single bit, write ") + (written ? "1" : "0") + ", " + SpeedName(speed_) + " speed" +
           ((byte & kFieldM) ? ", strong pull-up after it" : ""));
  Send(response, out, std::string("bit read ") + (sampled ? "1" : "0"));
  if (byte & kFieldM) StartPulse(Pulse::BitPullup, kBitPullupResponse, out);
}

void Ds2480bChip::PulseCommand(std::uint8_t byte, Out& out) {
  armedAfterByte_ = (byte & kFieldM) != 0;
  const auto response = static_cast<std::uint8_t>(byte & 0xFC);
  const Pulse kind = (byte & kFieldP) ? Pulse::Program : Pulse::StrongPullup;
  Describe(std::string(kind == Pulse::Program ? "12 V programming pulse, " : "5 V strong pull-up, ") +
           PulseLength(PulseSeconds(kind)) + (armedAfterByte_ ? ", then after every data byte" : ""));
  StartPulse(kind, response, out);
}

double Ds2480bChip::PulseSeconds(Pulse kind) const {
  if (kind == Pulse::Program) return kPpdSeconds[parameters_[kParamPpd] & 7];
  return kSpudSeconds[parameters_[kParamSpud] & 7];
}

void Ds2480bChip::StartPulse(Pulse kind, std::uint8_t response, Out& out) {
  // Without a programming supply the 12 V pulse puts nothing on the line, but the chip
  // still times it and answers.
  if (kind != Pulse::Program) wire_.strongPullup(true);
  pulse_ = kind;
  pulseResponse_ = response;
  const double seconds = PulseSeconds(kind);
  if (seconds == kInfinite) return;
  Spend(seconds);
  if (kind == Pulse::BytePullup) {
    wire_.strongPullup(false);
    pulse_ = Pulse::None;
    return;
  }
  EndPulse(out);
}

void Ds2480bChip::EndPulse(Out& out) {
  if (pulse_ == Pulse::None) return;
  if (pulse_ != Pulse::Program) wire_.strongPullup(false);
  const bool answers = pulse_ != Pulse::BytePullup;
  pulse_ = Pulse::None;
  if (answers) Send(pulseResponse_, out, "pulse ended");
}

int Ds2480bChip::Slot(int bit) {
  // At overdrive speed no device on the line takes part: the line reads as written.
  if (speed_ == kSpeedOverdrive) return bit;
  return wire_.touchBit(bit);
}

std::uint8_t Ds2480bChip::SlotsByte(std::uint8_t byte) {
  if (speed_ == kSpeedOverdrive) return byte;
  return wire_.touchByte(byte);
}

std::uint8_t Ds2480bChip::SearchByte(std::uint8_t request) {
  // Four ROM bits per byte, twelve slots: the bit, its complement, the direction.
  std::uint8_t answer = 0;
  for (int k = 0; k < 4; ++k) {
    const int preferred = (request >> (2 * k + 1)) & 1;
    const int bit = Slot(1);
    const int complement = Slot(1);
    int discrepancy = 0;
    int direction = 0;
    if (bit == 0 && complement == 0) {
      discrepancy = 1;
      direction = preferred;
    } else if (bit == 1 && complement == 1) {
      discrepancy = 1;  // nobody answered
      direction = 1;
    } else {
      direction = bit;
    }
    Slot(direction);
    answer |= static_cast<std::uint8_t>((discrepancy << (2 * k)) | (direction << (2 * k + 1)));
  }
  return answer;
}

}  // namespace sim
