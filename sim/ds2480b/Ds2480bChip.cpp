// The DS2480B chip model: decoding of the host's bytes in command and data mode.
#include "sim/ds2480b/Ds2480bChip.h"

#include <algorithm>
#include <utility>

#include "bus/Ds2480bCodes.h"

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
  if (seconds > 0 && wire_.spend) wire_.spend(seconds);
}

void Ds2480bChip::Send(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  // An answer leaves once its command is in and the transmit wire is free.
  transmitDone_ = std::max(transmitDone_, receiveDone_) + kBitsPerSerialByte / Baud();
  out.push_back(byte);
}

void Ds2480bChip::HostWaited() { receiveDone_ = std::max(receiveDone_, transmitDone_); }

void Ds2480bChip::Receive(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  receiveDone_ += kBitsPerSerialByte / Baud();
  if (awaitingTiming_) {
    // The calibration byte after a master reset: timing only, no 1-Wire activity.
    awaitingTiming_ = false;
    return;
  }
  if (pulse_ != Pulse::None) {
    if (pulse_ == Pulse::BytePullup) {
      // The pull-up after a data byte lasts until the host sends on.
      wire_.strongPullup(false);
      pulse_ = Pulse::None;
    } else if (!dataMode_ && IsTerminate(byte)) {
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

void Ds2480bChip::Data(std::uint8_t byte, std::vector<std::uint8_t>& out) {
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
    return;
  }
  if (accelerator_) {
    Send(SearchByte(byte), out);
    return;
  }
  if (armedAfterByte_ && speed_ != kSpeedOverdrive && wire_.primePullupAfterByte) wire_.primePullupAfterByte();
  Send(SlotsByte(byte), out);
  if (armedAfterByte_) StartPulse(Pulse::BytePullup, 0, out);
}

void Ds2480bChip::Command(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  if ((byte & 1) == 0) return;  // bit 0 clear: not a command; ignored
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
  } else if ((byte & kFieldM) == 0) {
    dataMode_ = true;
  }
  // Otherwise "command mode" while already in it: nothing to do.
}

void Ds2480bChip::Configuration(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  const int parameter = (byte >> kConfigParameterShift) & 7;
  const int value = (byte >> kConfigValueShift) & 7;
  if (parameter == kParamRead) {
    Send(static_cast<std::uint8_t>(parameters_[value] << kConfigValueShift), out);
    return;
  }
  // A new line rate applies at once: the answer already goes out at it.
  parameters_[parameter] = static_cast<std::uint8_t>(value);
  Send(static_cast<std::uint8_t>(byte & 0xFE), out);
}

void Ds2480bChip::OneWireReset(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  speed_ = byte & kSpeedMask;
  WireReset result = WireReset::NoPresence;
  // None of the devices on the line runs at overdrive speed: they do not answer a short
  // overdrive reset.
  if (speed_ != kSpeedOverdrive) result = wire_.reset();
  std::uint8_t response = kResetResponseTag | kResetChipIdDs2480b | (vpp_ ? kResetVppAvailable : 0);
  switch (result) {
    case WireReset::Presence: response |= kResetPresence; break;
    case WireReset::NoPresence: response |= kResetNoPresence; break;
    case WireReset::Short: response |= kResetShorted; break;
  }
  Send(response, out);
}

void Ds2480bChip::SingleBit(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  speed_ = byte & kSpeedMask;
  const int written = (byte & kFieldP) ? 1 : 0;
  if ((byte & kFieldM) && speed_ != kSpeedOverdrive && wire_.primePullupAfterBit) wire_.primePullupAfterBit();
  const int sampled = Slot(written);
  const auto response = static_cast<std::uint8_t>(kCommandBit | (byte & (kFieldP | kSpeedMask)) |
                                                  (sampled ? kBitResponseValue : 0));
  Send(response, out);
  if (byte & kFieldM) StartPulse(Pulse::BitPullup, kBitPullupResponse, out);
}

void Ds2480bChip::PulseCommand(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  armedAfterByte_ = (byte & kFieldM) != 0;
  const auto response = static_cast<std::uint8_t>(byte & 0xFC);
  StartPulse((byte & kFieldP) ? Pulse::Program : Pulse::StrongPullup, response, out);
}

double Ds2480bChip::PulseSeconds(Pulse kind) const {
  if (kind == Pulse::Program) return kPpdSeconds[parameters_[kParamPpd] & 7];
  return kSpudSeconds[parameters_[kParamSpud] & 7];
}

void Ds2480bChip::StartPulse(Pulse kind, std::uint8_t response, std::vector<std::uint8_t>& out) {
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

void Ds2480bChip::EndPulse(std::vector<std::uint8_t>& out) {
  if (pulse_ == Pulse::None) return;
  if (pulse_ != Pulse::Program) wire_.strongPullup(false);
  const bool answers = pulse_ != Pulse::BytePullup;
  pulse_ = Pulse::None;
  if (answers) Send(pulseResponse_, out);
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
