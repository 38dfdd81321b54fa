// The DS2480B adapter: session, chip set-up, the byte and block transfers and the
// strong pull-up. The ROM search is in Ds2480bSearch.cpp.
#include "bus/Ds2480bAdapter.h"

#include <algorithm>
#include <utility>

#include "bus/Ds2480bCodes.h"

namespace kelvix {

using namespace ds2480b;

namespace {

// Port type of a DS2480B-class serial adapter in the driver API's numbering.
constexpr std::int16_t kPortTypeDs2480b = 5;
constexpr std::int16_t kDefaultPortNum = 1;
// Handles of successive sessions; any positive value will do.
std::int32_t lastHandle = 0x50;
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
    : options_(std::move(options)), opener_(std::move(opener)) {}

Ds2480bAdapter::~Ds2480bAdapter() { TMEndSession(handle_); }

void Ds2480bAdapter::Fail(const std::string& what) { Note(options_.path + ": " + what); }

void Ds2480bAdapter::Note(const std::string& problem) {
  // A problem that persists is told once, not at every retry.
  if (problem != lastError_ && options_.report) options_.report(problem);
  lastError_ = problem;
}

bool Ds2480bAdapter::SessionOk(std::int32_t handle) const { return handle_ > 0 && handle == handle_; }

std::int16_t Ds2480bAdapter::TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) {
  portNum = kDefaultPortNum;
  portType = kPortTypeDs2480b;
  return 1;
}

std::int32_t Ds2480bAdapter::TMExtendedStartSession(std::int16_t, std::int16_t, void*) {
  // A caller that retries opens a new session over the old one: let the port go first,
  // or our own lock would report it busy.
  line_.reset();
  handle_ = 0;
  inStep_ = false;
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
  handle_ = ++lastHandle;
  return handle_;
}

std::int16_t Ds2480bAdapter::TMSetup(std::int32_t handle) {
  if (!SessionOk(handle) || !line_) return 0;
  ForgetTouchesAhead();
  inStep_ = false;
  if (!MasterResetAndDetect()) return 0;
  // Check the line itself: a short answers every later reset the same way.
  std::vector<std::uint8_t> out;
  ToCommandMode(out);
  out.push_back(kReset);
  std::uint8_t reply = 0;
  if (Exchange(out, &reply, 1, Ds2480bWork{1, 0, 0, 0}) != Reply::Ok) return 0;
  if ((reply & kResetResponseTag) != kResetResponseTag) {
    Fail("garbled reset answer");
    inStep_ = false;
    return 0;
  }
  if ((reply & kResetResultMask) == kResetShorted) {
    Fail("the 1-Wire line is shorted");
    return kSetupShorted;
  }
  return 1;
}

bool Ds2480bAdapter::EnsureInStep() {
  if (handle_ <= 0) return false;
  if (inStep_ && line_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextRecovery_) return false;
  nextRecovery_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(options_.recoverHoldOffSeconds));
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
  pullupArmed_ = false;
  pullupActive_ = false;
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
    if (lastError_.empty() || r == Reply::Silent) Fail("no answer from the adapter");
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
  lastError_.clear();  // in step again: the next problem is news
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

std::int16_t Ds2480bAdapter::EndPulse() {
  pullupActive_ = false;
  std::uint8_t reply = 0;
  if (Exchange({kTerminatePulse}, &reply, 1) != Reply::Ok) return kErrComFailure;
  if ((reply & kPulseResponseMask) != kPulseResponseMask) {
    Fail("garbled answer at the end of the strong pull-up");
    inStep_ = false;
    return kErrComFailure;
  }
  return 0;
}

void Ds2480bAdapter::ExpectTouches(std::int32_t handle, const std::uint8_t* bytes, std::int16_t count) {
  ForgetTouchesAhead();
  if (!options_.sendTouchesAhead || !SessionOk(handle) || count <= 0 || bytes == nullptr) return;
  expected_.assign(bytes, bytes + count);
}

void Ds2480bAdapter::ForgetTouchesAhead() {
  // Whatever was sent ahead and not asked for has been on the line all the same; only
  // the caller's deviating from its announcement (a failure path) leaves any.
  expected_.clear();
  ahead_.clear();
  aheadNext_ = 0;
}

std::int16_t Ds2480bAdapter::TMTouchByte(std::int32_t handle, std::int16_t byte) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  const auto value = static_cast<std::uint8_t>(byte & 0xFF);
  if (aheadNext_ < ahead_.size()) {
    const TouchAhead next = ahead_[aheadNext_];
    if (next.sent == value && !pullupArmed_ && !pullupActive_) {
      if (++aheadNext_ == ahead_.size()) ForgetTouchesAhead();
      return next.answer;
    }
  }
  // A run announced for this touch goes out whole now; any other touch ends the announcement.
  std::vector<std::uint8_t> run;
  if (!expected_.empty() && expected_.front() == value && !pullupArmed_) run.swap(expected_);
  ForgetTouchesAhead();
  if (!EnsureInStep()) return kErrComFailure;
  if (pullupActive_ && EndPulse() < 0) return kErrComFailure;
  std::vector<std::uint8_t> out;
  if (pullupArmed_) {
    pullupArmed_ = false;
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
    pullupActive_ = true;
    return static_cast<std::int16_t>(sampled);
  }
  ToDataMode(out);
  if (run.empty()) {
    AppendData(out, value);
    std::uint8_t reply = 0;
    if (Exchange(out, &reply, 1, Ds2480bWork{0, 8, 8, 0}) != Reply::Ok) return kErrComFailure;
    return reply;
  }
  for (const std::uint8_t b : run) AppendData(out, b);
  std::vector<std::uint8_t> reply(run.size());
  if (Exchange(out, reply.data(), reply.size(), Ds2480bWork{0, 8 * static_cast<int>(run.size()), 8, 0}) != Reply::Ok)
    return kErrComFailure;
  for (std::size_t i = 1; i < run.size(); ++i) ahead_.push_back(TouchAhead{run[i], reply[i]});
  return reply[0];
}

std::int16_t Ds2480bAdapter::TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  // Touches announced for after this block go with it: the block's answers are needed
  // before the caller goes on, theirs are kept for the touch calls.
  std::vector<std::uint8_t> run;
  run.swap(expected_);
  ForgetTouchesAhead();
  if (count < 0 || (count > 0 && buffer == nullptr)) return kErrPortNotInitialized;
  if (!EnsureInStep()) return kErrComFailure;
  if (pullupActive_ && EndPulse() < 0) return kErrComFailure;
  const bool powered = pullupArmed_ && count > 0;
  pullupArmed_ = false;
  if (powered) run.clear();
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
  const std::uint8_t reset = reply[0];
  if ((reset & kResetResponseTag) != kResetResponseTag) {
    Fail("garbled reset answer");
    inStep_ = false;
    return kErrComFailure;
  }
  if ((reset & kResetResultMask) == kResetShorted) {
    Fail("the 1-Wire line is shorted");
    return kErrReadWrite;
  }
  if ((reset & kResetResultMask) == kResetNoPresence) return kErrNoDevice;
  int last = -1;
  if (powered) {
    last = PoweredByteFrom(&reply[1 + plain]);
    if (last < 0) {
      Fail("garbled bit answers");
      inStep_ = false;
      return kErrComFailure;
    }
    pullupActive_ = true;
  }
  for (int i = 0; i < plain; ++i) buffer[i] = reply[1 + i];
  if (powered) buffer[count - 1] = static_cast<std::uint8_t>(last);
  for (std::size_t i = 0; i < run.size(); ++i)
    ahead_.push_back(TouchAhead{run[i], reply[1 + static_cast<std::size_t>(plain) + i]});
  return count;
}

std::int16_t Ds2480bAdapter::TMOneWireLevel(std::int32_t handle, std::int16_t operation,
                                            std::int16_t levelMode, std::int16_t primed) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  ForgetTouchesAhead();
  // Older callers pass 1 as the "set" operation; a call that names a level or a moment
  // can only be a set.
  const bool set = operation == kLevelSet || levelMode != kLevelNormal || primed != kPrimeNone;
  if (!set) return (pullupActive_ || pullupArmed_) ? kLevelStrongPullup : kLevelNormal;
  if (levelMode == kLevelNormal) {
    pullupArmed_ = false;
    if (pullupActive_) return EndPulse();
    return kLevelNormal;
  }
  if (levelMode != kLevelStrongPullup) return kErrNoSuchFunction;
  if (primed == kPrimeAfterByte) {
    if (pullupActive_ && EndPulse() < 0) return kErrComFailure;
    pullupArmed_ = true;
    return kLevelStrongPullup;
  }
  if (primed != kPrimeNone) return kErrNoSuchFunction;  // no single-bit calls to follow
  if (pullupActive_) return kLevelStrongPullup;
  if (!EnsureInStep()) return kErrComFailure;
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
  pullupActive_ = true;
  return kLevelStrongPullup;
}

std::int16_t Ds2480bAdapter::TMEndSession(std::int32_t handle) {
  if (!SessionOk(handle)) return 0;
  ForgetTouchesAhead();
  // Never leave the line held high by the strong pull-up.
  if (pullupActive_ && line_ && inStep_) EndPulse();
  line_.reset();
  handle_ = 0;
  inStep_ = false;
  return 1;
}

}  // namespace kelvix
