// The DS2480B adapter: session, chip set-up, the byte and block transfers and the
// strong pull-up. The ROM search is in Ds2480bSearch.cpp.
#include "adapters/ds2480b/Ds2480bAdapter.h"

#include <algorithm>
#include <utility>

#include "adapters/ds2480b/Ds2480bCodes.h"

namespace kelvix {

using namespace ds2480b;

namespace {

// Port type of a DS2480B-class serial adapter in the driver API's numbering.
constexpr std::int16_t kPortTypeDs2480b = 5;
// The 1-Wire activity a response byte may stand for (twelve flexible-speed slots).
constexpr double kSlotsSecondsPerByte = 0.001;
// The chip's own 1-Wire timing at flexible speed with the parameters TMSetup gives it
// (datasheet, figures 6a to 6c): a reset with its presence detect takes 512 + 584 us, a
// write-0 slot 57 + 8 us, a write-1 or read slot 10 + 8 + 49 us. Its oscillator is not a
// crystal, so an answer is looked for from 90 % of that on; the serial bytes the host
// sends keep the host's own rate.
constexpr double kResetSeconds = 1096e-6;
constexpr double kSlotSeconds = 65e-6;
constexpr double kChipTimeMargin = 0.9;
constexpr double kSerialTimeMargin = 0.97;
// How long a reply that is dropped (after the timing byte, after a change of line rate)
// is waited for.
constexpr double kSettleSeconds = 0.05;

}  // namespace

Ds2480bAdapter::Ds2480bAdapter(Ds2480bOptions options, SerialLineOpener opener)
    : BusMaster(kPortTypeDs2480b, options.recoverHoldOffSeconds, options.report),
      options_(std::move(options)),
      opener_(std::move(opener)) {}

Ds2480bAdapter::~Ds2480bAdapter() { EndSessionAtExit(); }

void Ds2480bAdapter::Close() {
  line_.reset();
  inStep_ = false;
}

std::int32_t Ds2480bAdapter::Open() {
  if (BaudCode(options_.baud) < 0) {
    Fail("unsupported line rate " + std::to_string(options_.baud));
    return kErrNoDriver;
  }
  LineOpenError error = LineOpenError::None;
  std::string message;
  line_ = opener_(options_.path, 9600, error, message);
  if (!line_) {
    Note(message);
    return error == LineOpenError::Busy ? 0 : kErrNoDriver;
  }
  lineBaud_ = 9600;
  return 1;
}

std::int16_t Ds2480bAdapter::SetUp() {
  if (!line_) return 0;
  inStep_ = false;
  if (!MasterResetAndDetect()) return 0;
  // Check the line itself: a short answers every later reset the same way.
  std::vector<std::uint8_t> out;
  ToCommandMode(out);
  out.push_back(kReset);
  std::uint8_t reply = 0;
  if (Exchange(out, &reply, 1, Ds2480bWork{1, 0, 0, 0}) != Reply::Ok) return 0;
  const std::int16_t reset = ResetResult(reply);
  if (reset == kErrReadWrite) return kSetupShorted;
  return reset == kErrComFailure ? 0 : 1;
}

bool Ds2480bAdapter::Recover() {
  if (!line_) {
    // The device went away (a USB adapter unplugged): try to get it back.
    LineOpenError error = LineOpenError::None;
    std::string message;
    line_ = opener_(options_.path, 9600, error, message);
    if (!line_) {
      Note(message);
      return false;
    }
    lineBaud_ = 9600;
    inStep_ = false;
  }
  if (!inStep_) MasterResetAndDetect();
  return inStep_;
}

bool Ds2480bAdapter::MasterResetAndDetect() {
  inStep_ = false;
  dataMode_ = false;
  ForgetPullup();
  if (!line_) return false;
  // After a master reset the chip listens at 9600 and takes its first byte, a reset
  // command, as its timing reference. That byte causes no 1-Wire activity; a chip that
  // missed the break answers it as a reset, so whatever comes back is dropped.
  line_->SetBaud(9600);
  lineBaud_ = 9600;
  // A chip that cannot see the break (a line without one) is at least taken out of
  // data mode first.
  line_->DiscardInput();
  const std::uint8_t leaveData = kSwitchToCommandMode;
  const std::uint8_t timing = kResetStandard;
  if (!line_->Write(&leaveData, 1)) {
    Fail("cannot write to the port");
    line_.reset();
    return false;
  }
  line_->Drain();
  line_->SendBreak();
  if (!line_->Write(&timing, 1)) {
    Fail("cannot write to the port");
    line_.reset();
    return false;
  }
  line_->Drain();
  // Long enough for a USB-serial bridge to pass a stray answer on (an FTDI bridge holds
  // received bytes up to its 16 ms latency timer), so none is left to shift the next reply.
  std::uint8_t discard[8];
  if (line_->Read(discard, sizeof discard, kSettleSeconds) < 0) {
    Fail("the port went away");
    line_.reset();
    return false;
  }
  line_->DiscardInput();

  // Configure flexible speed as the datasheet recommends for longer lines, read back the
  // line rate, try one read slot, and let a strong pull-up last until it is ended.
  const std::vector<std::uint8_t> detect = {
      ConfigWrite(kParamPdsrc, kPdsrc137), ConfigWrite(kParamW1lt, kW1lt10us),
      ConfigWrite(kParamDso, kDso8us),     ConfigRead(kParamRbr),
      kSingleBitWrite1,                    ConfigWrite(kParamSpud, kSpudInfinite)};
  std::uint8_t reply[6] = {};
  inStep_ = true;  // let Exchange run; cleared below if the answer is wrong
  const Reply r = Exchange(detect, reply, sizeof reply);
  if (r != Reply::Ok) {
    inStep_ = false;
    if (LastError().empty() || r == Reply::Silent) Fail("no answer from the adapter");
    return false;
  }
  const bool configOk = reply[0] == (detect[0] & 0xFE) && reply[1] == (detect[1] & 0xFE) &&
                        reply[2] == (detect[2] & 0xFE) && (reply[3] & 0xF1) == 0 &&
                        reply[5] == (detect[5] & 0xFE);
  const bool bitOk = (reply[4] & kBitResponseMask) == (kSingleBitWrite1 & kBitResponseMask);
  if (!configOk || !bitOk) {
    inStep_ = false;
    Fail("the device does not answer as a DS2480B");
    return false;
  }
  const int rateCode = (reply[3] >> kConfigValueShift) & 0x07;
  if (rateCode != BaudCode(options_.baud) && !ChangeBaud(options_.baud)) {
    inStep_ = false;
    return false;
  }
  ClearProblem();
  return true;
}

bool Ds2480bAdapter::ChangeBaud(int baud) {
  const int code = BaudCode(baud);
  if (code < 0) return false;
  // The chip switches at once and answers at the new rate, which the host cannot read
  // yet: send, switch the host, drop the garbled answer and read the setting back.
  const std::uint8_t change = ConfigWrite(kParamRbr, static_cast<std::uint8_t>(code));
  if (!line_->Write(&change, 1)) return false;
  line_->Drain();
  if (!line_->SetBaud(baud)) {
    Fail("the port cannot run at " + std::to_string(baud) + " baud");
    return false;
  }
  lineBaud_ = baud;
  std::uint8_t discard[4];
  line_->Read(discard, sizeof discard, kSettleSeconds);
  line_->DiscardInput();
  std::uint8_t reply = 0;
  if (Exchange({ConfigRead(kParamRbr)}, &reply, 1) != Reply::Ok) return false;
  if (reply != static_cast<std::uint8_t>(code << kConfigValueShift)) {
    Fail("the adapter did not take the line rate " + std::to_string(baud));
    return false;
  }
  return true;
}

Ds2480bAdapter::Reply Ds2480bAdapter::Exchange(const std::vector<std::uint8_t>& out, std::uint8_t* in,
                                                std::size_t inCount, Ds2480bWork work) {
  if (!line_ || !inStep_) return Reply::Silent;
  const auto written = std::chrono::steady_clock::now();
  if (!line_->Write(out.data(), out.size())) {
    Fail("cannot write to the port");
    line_.reset();
    inStep_ = false;
    return Reply::Silent;
  }
  const double transfer = static_cast<double>(out.size() + inCount) * 10.0 / lineBaud_;
  const double timeout = options_.replyTimeoutSeconds + transfer + inCount * kSlotsSecondsPerByte;
  // The last answer cannot be in before the last command that answers is in and its
  // answer has crossed the line, before every answer byte has crossed it, nor before the
  // chip has taken the first command and done the packet's 1-Wire work.
  const double byteSeconds = 10.0 / lineBaud_;
  const double lastIn = static_cast<double>(out.size() - std::min<std::size_t>(work.silentTail, out.size()));
  const double serial = std::max(lastIn + 1, static_cast<double>(inCount + 1)) * byteSeconds * kSerialTimeMargin;
  const double wire = (2 * byteSeconds + work.resets * kResetSeconds + work.slots * kSlotSeconds) * kChipTimeMargin;
  const double earliest =
      std::max(serial, wire) - std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
  const double spacing = std::max(byteSeconds, work.slotsEach * kSlotSeconds) * kChipTimeMargin;
  const int got = line_->ReadAnswer(in, inCount, earliest, spacing, timeout);
  if (got < 0) {
    Fail("the port went away");
    line_.reset();
    inStep_ = false;
    return Reply::Silent;
  }
  if (static_cast<std::size_t>(got) < inCount) {
    Fail("no answer from the adapter");
    inStep_ = false;
    return Reply::Silent;
  }
  return Reply::Ok;
}

void Ds2480bAdapter::ToCommandMode(std::vector<std::uint8_t>& out) {
  if (dataMode_) out.push_back(kSwitchToCommandMode);
  dataMode_ = false;
}

void Ds2480bAdapter::ToDataMode(std::vector<std::uint8_t>& out) {
  if (!dataMode_) out.push_back(kSwitchToDataMode);
  dataMode_ = true;
}

void Ds2480bAdapter::AppendData(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  // In data mode E3 means "back to command mode"; a data byte E3 goes twice.
  out.push_back(byte);
  if (byte == kSwitchToCommandMode) out.push_back(byte);
}

namespace {
// Eight single-bit commands carrying one byte LSB first, the last with the strong
// pull-up after its slot: the byte ends exactly where the pull-up must begin.
void AppendPoweredByte(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  for (int bit = 0; bit < 8; ++bit) {
    std::uint8_t command = ((byte >> bit) & 1) ? kSingleBitWrite1 : kSingleBitWrite0;
    if (bit == 7) command |= kFieldM;
    out.push_back(command);
  }
}
// The byte sampled in those eight slots, or -1 when an answer is no bit response.
int PoweredByteFrom(const std::uint8_t* reply) {
  int value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((reply[bit] & 0xE0) != kCommandBit) return -1;
    if (reply[bit] & 1) value |= 1 << bit;
  }
  return value;
}
}  // namespace

std::int16_t Ds2480bAdapter::EndPullup() {
  std::uint8_t reply = 0;
  if (Exchange({kTerminatePulse}, &reply, 1) != Reply::Ok) return kErrComFailure;
  if ((reply & kPulseResponseMask) != kPulseResponseMask) {
    Fail("garbled answer at the end of the strong pull-up");
    inStep_ = false;
    return kErrComFailure;
  }
  return 0;
}

std::int16_t Ds2480bAdapter::Touch(std::uint8_t value, bool powerAfter) {
  std::vector<std::uint8_t> out;
  if (powerAfter) {
    ToCommandMode(out);
    AppendPoweredByte(out, value);
    std::uint8_t reply[8] = {};
    if (Exchange(out, reply, 8, Ds2480bWork{0, 8, 1, 0}) != Reply::Ok) return kErrComFailure;
    const int sampled = PoweredByteFrom(reply);
    if (sampled < 0) {
      Fail("garbled bit answers");
      inStep_ = false;
      return kErrComFailure;
    }
    return static_cast<std::int16_t>(sampled);
  }
  ToDataMode(out);
  AppendData(out, value);
  std::uint8_t reply = 0;
  if (Exchange(out, &reply, 1, Ds2480bWork{0, 8, 8, 0}) != Reply::Ok) return kErrComFailure;
  return reply;
}

std::int16_t Ds2480bAdapter::TouchRun(const std::vector<std::uint8_t>& bytes, std::uint8_t* answers) {
  std::vector<std::uint8_t> out;
  ToDataMode(out);
  for (const std::uint8_t b : bytes) AppendData(out, b);
  if (Exchange(out, answers, bytes.size(), Ds2480bWork{0, 8 * static_cast<int>(bytes.size()), 8, 0}) != Reply::Ok)
    return kErrComFailure;
  return 0;
}

std::int16_t Ds2480bAdapter::ResetResult(std::uint8_t reply) {
  if ((reply & kResetResponseTag) != kResetResponseTag) {
    Fail("garbled reset answer");
    inStep_ = false;
    return kErrComFailure;
  }
  if ((reply & kResetResultMask) == kResetShorted) {
    Fail("the 1-Wire line is shorted");
    return kErrReadWrite;
  }
  if ((reply & kResetResultMask) == kResetNoPresence) return kErrNoDevice;
  return 1;
}

std::int16_t Ds2480bAdapter::ResetAndBlock(std::uint8_t* buffer, std::int16_t count, bool powered,
                                           const std::vector<std::uint8_t>& run, std::uint8_t* runAnswers) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(count) * 2 + 12);
  ToCommandMode(out);
  out.push_back(kReset);
  const int plain = powered ? count - 1 : count;
  if (plain > 0) ToDataMode(out);
  for (int i = 0; i < plain; ++i) AppendData(out, buffer[i]);
  if (powered) {
    ToCommandMode(out);
    AppendPoweredByte(out, buffer[count - 1]);
  }
  if (!run.empty()) ToDataMode(out);
  for (const std::uint8_t b : run) AppendData(out, b);
  std::vector<std::uint8_t> reply(1 + static_cast<std::size_t>(plain) + (powered ? 8 : 0) + run.size());
  const int slots = 8 * (plain + (powered ? 1 : 0) + static_cast<int>(run.size()));
  // A powered last byte answers slot by slot.
  const Ds2480bWork work{1, slots, powered ? 1 : 8, 0};
  if (Exchange(out, reply.data(), reply.size(), work) != Reply::Ok) return kErrComFailure;
  const std::int16_t reset = ResetResult(reply[0]);
  if (reset != 1) return reset;
  int last = -1;
  if (powered) {
    last = PoweredByteFrom(&reply[1 + plain]);
    if (last < 0) {
      Fail("garbled bit answers");
      inStep_ = false;
      return kErrComFailure;
    }
  }
  for (int i = 0; i < plain; ++i) buffer[i] = reply[1 + i];
  if (powered) buffer[count - 1] = static_cast<std::uint8_t>(last);
  for (std::size_t i = 0; i < run.size(); ++i) runAnswers[i] = reply[1 + static_cast<std::size_t>(plain) + i];
  return count;
}

std::int16_t Ds2480bAdapter::PullupNow() {
  std::vector<std::uint8_t> out;
  ToCommandMode(out);
  out.push_back(kPulseStrongPullup);
  // The pulse answers only when it ends.
  if (!line_->Write(out.data(), out.size())) {
    Fail("cannot write to the port");
    line_.reset();
    inStep_ = false;
    return kErrComFailure;
  }
  return 0;
}

}  // namespace kelvix
