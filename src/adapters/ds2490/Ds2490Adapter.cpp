// The DS2490 bus master: chip set-up, reset, byte and block exchanges, the strong pull-up
// and the search accelerator, over the USB transfers of UsbTransport.
#include "adapters/ds2490/Ds2490Adapter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "adapters/Abandon.h"
#include "adapters/SearchState.h"

namespace kelvix {

using namespace search;

namespace {

// Vendor requests on endpoint 0.
constexpr std::uint8_t kControlCmd = 0x00;
constexpr std::uint8_t kCommCmd = 0x01;
constexpr std::uint8_t kModeCmd = 0x02;

// Control codes.
constexpr std::uint16_t kCtlResetDevice = 0x0000;
constexpr std::uint16_t kCtlResumeExe = 0x0002;
constexpr std::uint16_t kCtlHaltExeIdle = 0x0003;

// Mode codes and the values Kelvix sets.
constexpr std::uint16_t kModeEnablePulse = 0x0000;
constexpr std::uint16_t kModeSpeed = 0x0002;
constexpr std::uint16_t kModeStrongPullupDuration = 0x0003;
constexpr std::uint16_t kModePulldownSlew = 0x0004;
constexpr std::uint16_t kEnableStrongPullup = 0x02;
constexpr std::uint16_t kSpeedFlexible = 1;
constexpr std::uint16_t kDurationInfinite = 0x00;
constexpr std::uint16_t kSlew137 = 3;  // 1.37 V/us

// Communication commands and their embedded flags.
constexpr std::uint16_t kCommReset = 0x0042;
constexpr std::uint16_t kCommByteIo = 0x0052;
constexpr std::uint16_t kCommBlockIo = 0x0074;
constexpr std::uint16_t kCommPulse = 0x0030;
constexpr std::uint16_t kCommSearch = 0x00F4;
constexpr std::uint16_t kFlagIm = 0x0001;
constexpr std::uint16_t kFlagSm = 0x0008;
constexpr std::uint16_t kFlagRst = 0x0100;
constexpr std::uint16_t kFlagNtf = 0x0400;
constexpr std::uint16_t kFlagF = 0x0800;
constexpr std::uint16_t kFlagSpu = 0x1000;
constexpr std::uint16_t kFlagRts = 0x4000;

// State packet: 16 state bytes, then result bytes.
constexpr int kStateBytes = 16;
constexpr int kStatusByte = 8;
constexpr int kCommandFifoByte = 11;
constexpr int kDataInByte = 13;
constexpr std::uint8_t kStatusSpua = 0x01;
constexpr std::uint8_t kStatusIdle = 0x20;
constexpr std::uint8_t kStatusEp0f = 0x80;
// Result bits.
constexpr std::uint8_t kResultNrs = 0x01;
constexpr std::uint8_t kResultSh = 0x02;
constexpr std::uint8_t kResultEos = 0x80;
constexpr std::uint8_t kResultDetect = 0xA5;

constexpr std::uint8_t kSearchRom = 0xF0;
constexpr std::uint8_t kIdChipFamily = 0x81;
constexpr int kFifoChunk = 64;  // bytes per block command, well inside the 128-byte FIFOs

constexpr std::int16_t kPortTypeUsb = 6;

}  // namespace

Ds2490Adapter::Ds2490Adapter(Ds2490Options options, UsbOpener opener)
    : BusMaster(kPortTypeUsb, options.recoverHoldOffSeconds, options.report, options.seconds),
      options_(std::move(options)),
      opener_(std::move(opener)) {}

Ds2490Adapter::~Ds2490Adapter() { EndSessionAtExit(); }

std::string Ds2490Adapter::Who() const {
  return "DS2490" + (options_.where.empty() ? std::string() : " " + options_.where);
}

void Ds2490Adapter::Close() {
  usb_.reset();  // gives the device back (and to the kernel's driver) before opening anew
  inStep_ = false;
}

std::int32_t Ds2490Adapter::Open() {
  UsbOpenError error = UsbOpenError::None;
  std::string message;
  usb_ = opener_(options_.where, error, message);
  if (!usb_) {
    Note(message);
    return error == UsbOpenError::Busy ? 0 : kErrNoDriver;
  }
  return 1;
}

std::int16_t Ds2490Adapter::SetUp() {
  if (!usb_) return 0;
  if (!SetUpChip()) return 0;
  const std::int16_t reset = Reset();
  if (reset == kErrReadWrite) return kSetupShorted;
  return reset == kErrComFailure ? 0 : 1;
}

void Ds2490Adapter::Lost() {
  usb_.reset();
  inStep_ = false;
  ForgetPullup();
}

bool Ds2490Adapter::Transfer(int result, const char* what) {
  if (result >= 0) return true;
  if (result == kUsbGone) {
    Fail("the adapter went away (unplugged?)");
    Lost();
  } else {
    Fail(std::string(what) + " failed");
    inStep_ = false;
  }
  return false;
}

bool Ds2490Adapter::Control(std::uint16_t code) {
  return usb_ && Transfer(usb_->ControlOut(kControlCmd, code, 0), "a control command");
}
bool Ds2490Adapter::Mode(std::uint16_t code, std::uint16_t value) {
  return usb_ && Transfer(usb_->ControlOut(kModeCmd, code, value), "a mode command");
}
bool Ds2490Adapter::Comm(std::uint16_t value, std::uint16_t index) {
  return usb_ && Transfer(usb_->ControlOut(kCommCmd, value, index), "a 1-Wire command");
}

bool Ds2490Adapter::SetUpChip() {
  inStep_ = false;
  ForgetPullup();
  // A chip reset clears whatever an interrupted exchange left in its FIFOs; the modes
  // return to their defaults with it and are set again.
  if (!Control(kCtlResetDevice)) return false;
  if (!Mode(kModeEnablePulse, kEnableStrongPullup) || !Mode(kModeStrongPullupDuration, kDurationInfinite) ||
      !Mode(kModeSpeed, kSpeedFlexible) || !Mode(kModePulldownSlew, kSlew137))
    return false;
  const Outcome o = Wait();
  if (!o.ok) return false;
  inStep_ = true;
  ClearProblem();
  return true;
}

bool Ds2490Adapter::Recover() {
  if (!usb_) {
    UsbOpenError error = UsbOpenError::None;
    std::string message;
    usb_ = opener_(options_.where, error, message);
    if (!usb_) {
      Note(message);
      return false;
    }
  }
  return SetUpChip();
}

Ds2490Adapter::Outcome Ds2490Adapter::Wait(int dataIn) {
  Outcome outcome;
  std::array<std::uint8_t, 64> packet{};
  const double deadline = Seconds() + options_.hangSeconds;
  while (usb_) {
    if (StopAsked()) return outcome;
    const int got = usb_->InterruptIn(packet.data(), static_cast<int>(packet.size()));
    if (got == kUsbTimeout) {
      if (Seconds() >= deadline) break;
      continue;
    }
    if (!Transfer(got, "reading the adapter's state")) return outcome;
    if (got < kStateBytes) continue;
    for (int i = kStateBytes; i < got; ++i)
      if (packet[static_cast<std::size_t>(i)] != kResultDetect) outcome.results.push_back(packet[static_cast<std::size_t>(i)]);
    outcome.status = packet[kStatusByte];
    outcome.dataIn = packet[kDataInByte];
    if (outcome.status & kStatusEp0f) {
      // The chip lost a request: only a chip reset brings it back.
      Fail("the adapter lost a command");
      inStep_ = false;
      return outcome;
    }
    const bool idle = (outcome.status & kStatusIdle) && packet[kCommandFifoByte] == 0;
    if ((dataIn >= 0 && outcome.dataIn >= dataIn) || (dataIn < 0 && idle)) {
      outcome.ok = true;
      return outcome;
    }
    if (dataIn >= 0 && idle) {  // done, and the data will not come
      if (usb_) {
        Fail("no answer from the adapter: its command ended without the data asked for");
        inStep_ = false;
      }
      return outcome;
    }
    if (Seconds() >= deadline) break;
  }
  if (usb_) Hung("its command did not finish");
  return outcome;
}

void Ds2490Adapter::Hung(const std::string& what) {
  char seconds[16];
  std::snprintf(seconds, sizeof seconds, "%.1f", options_.hangSeconds);
  Fail("the adapter hung: " + what + " within " + seconds + " s");
  inStep_ = false;
}

bool Ds2490Adapter::StopAsked() {
  if (!AdapterWaitsAbandoned()) return false;
  Fail("stopped waiting for the adapter: the program is stopping");
  inStep_ = false;
  return true;
}

bool Ds2490Adapter::ReadData(std::uint8_t* data, int count) {
  // The chip drops its whole receive FIFO on a short read: read exactly what waits.
  int done = 0;
  while (done < count && usb_) {
    const int got = usb_->BulkIn(data + done, count - done);
    if (!Transfer(got, "reading data")) return false;
    if (got == 0) break;
    done += got;
  }
  if (done < count) {
    Fail("the adapter returned too few bytes");
    inStep_ = false;
    return false;
  }
  return true;
}

std::int16_t Ds2490Adapter::Reset() {
  if (!Comm(kCommReset | kFlagIm | kFlagNtf | kFlagF, kSpeedFlexible)) return kErrComFailure;
  const Outcome o = Wait();
  if (!o.ok) return kErrComFailure;
  std::uint8_t result = 0;
  for (std::uint8_t r : o.results) result |= r;
  if (result & kResultSh) {
    Fail("the 1-Wire line is shorted");
    return kErrReadWrite;
  }
  if (result & kResultNrs) return kErrNoDevice;
  return 1;
}

std::int16_t Ds2490Adapter::EndPullup() {
  // An endless pull-up ends when the chip is halted; it then goes on with the next command.
  if (!Control(kCtlHaltExeIdle) || !Control(kCtlResumeExe)) return kErrComFailure;
  const double deadline = Seconds() + options_.hangSeconds;
  while (usb_ && !StopAsked()) {
    std::array<std::uint8_t, 64> packet{};
    const int got = usb_->InterruptIn(packet.data(), static_cast<int>(packet.size()));
    if (got != kUsbTimeout) {
      if (!Transfer(got, "reading the adapter's state")) return kErrComFailure;
      if (got >= kStateBytes && !(packet[kStatusByte] & kStatusSpua)) return 0;
    }
    if (Seconds() >= deadline) {
      Hung("the strong pull-up did not end");
      return kErrComFailure;
    }
  }
  inStep_ = false;
  return kErrComFailure;
}

std::int16_t Ds2490Adapter::Touch(std::uint8_t value, bool powered) {
  if (!Comm(kCommByteIo | kFlagIm | (powered ? kFlagSpu : 0), value)) return kErrComFailure;
  // With the pull-up the command goes on after the byte: wait for the byte, not for idle.
  const Outcome o = Wait(powered ? 1 : -1);
  if (!o.ok) return kErrComFailure;
  std::uint8_t in = 0;
  if (o.dataIn < 1 || !ReadData(&in, 1)) {
    if (inStep_) Fail("no byte came back");
    inStep_ = false;
    return kErrComFailure;
  }
  return in;
}

std::int16_t Ds2490Adapter::ResetAndBlock(std::uint8_t* buffer, std::int16_t count, bool powered,
                                          const std::vector<std::uint8_t>&, std::uint8_t*) {
  const std::int16_t reset = Reset();
  if (reset != 1) return reset;
  for (int done = 0; done < count;) {
    const int n = std::min(kFifoChunk, count - done);
    const bool last = done + n == count;
    if (!Transfer(usb_->BulkOut(buffer + done, n), "sending data")) return kErrComFailure;
    const std::uint16_t flags = kFlagIm | ((powered && last) ? kFlagSpu : 0);
    if (!Comm(kCommBlockIo | flags, static_cast<std::uint16_t>(n))) return kErrComFailure;
    const Outcome o = Wait(powered && last ? n : -1);
    if (!o.ok) return kErrComFailure;
    if (o.dataIn < n || !ReadData(buffer + done, n)) {
      if (inStep_) Fail("too few bytes came back");
      inStep_ = false;
      return kErrComFailure;
    }
    done += n;
  }
  return count;
}

std::int16_t Ds2490Adapter::PullupNow() {
  // A pulse of the endless duration set up: on until EndPullup halts it.
  if (!Comm(kCommPulse | kFlagIm | kFlagF, 0)) return kErrComFailure;
  return 0;
}

// ---- the search ----

std::int16_t Ds2490Adapter::SearchPass(std::uint8_t* state, SearchStart) {
  for (;;) {
    // The search path: the last ROM found up to the last discrepancy, 1 there, 0 above;
    // at a discrepancy the chip goes the path's way.
    std::array<std::uint8_t, 8> path{};
    for (int n = 0; n < kRomBits; ++n)
      if (PathBit(state, n)) path[static_cast<std::size_t>(n / 8)] |= static_cast<std::uint8_t>(1 << (n % 8));
    if (!Transfer(usb_->BulkOut(path.data(), 8), "sending the search path")) return kErrComFailure;
    // One ROM per command (SM with a count of 1), with the discrepancy flags (RTS).
    constexpr std::uint16_t oneRom = (1 << 8) | kSearchRom;
    if (!Comm(kCommSearch | kFlagIm | kFlagSm | kFlagRst | kFlagF | kFlagRts | kFlagNtf, oneRom))
      return kErrComFailure;
    const Outcome o = Wait();
    if (!o.ok) return kErrComFailure;
    std::uint8_t result = 0;
    for (std::uint8_t r : o.results) result |= r;
    if (result & kResultSh) {
      Fail("the 1-Wire line is shorted");
      ClearSearch(state);
      return kErrReadWrite;
    }
    if (o.dataIn < 8) {
      // Nobody answered (no presence, or no device took part): the search is over.
      if (o.dataIn > 0) {
        std::array<std::uint8_t, 8> drop{};
        if (!ReadData(drop.data(), o.dataIn)) return kErrComFailure;
      }
      ClearSearch(state);
      return 0;
    }
    // The ROM found, and the path of the next search when devices remain.
    const int size = std::min(o.dataIn, 16);
    std::array<std::uint8_t, 16> reply{};
    if (!ReadData(reply.data(), size)) return kErrComFailure;
    const std::uint8_t* rom = reply.data();
    const std::uint8_t* next = reply.data() + 8;
    if (!RomIsWhole(rom)) {
      Fail("search failed (a device left or the answer was corrupted)");
      ClearSearch(state);
      return kErrComFailure;
    }
    // The next branch point: the highest bit the next path sets where this ROM has a 0.
    int lastZero = 0;
    int lastFamilyZero = state[kStateLastFamilyDiscrepancy];
    if (size == 16) {
      for (int n = 0; n < kRomBits; ++n)
        if (RomBit(next, n) && !RomBit(rom, n)) lastZero = n + 1;
      if (lastZero > 0 && lastZero <= 8) lastFamilyZero = lastZero;
    }
    NoteFound(state, rom, lastZero, lastFamilyZero);
    if (rom[0] != kIdChipFamily) return 1;
    // The adapter's own ID chip: not part of the network, go on to the next device.
    if (state[kStateLastDevice]) {
      ClearSearch(state);
      return 0;
    }
  }
}

}  // namespace kelvix

namespace kelvix {

std::string Ds2490OpenMessage(const std::string& where, UsbOpenError error, const std::string& detail) {
  const std::string device = where.empty() ? std::string("DS2490") : "DS2490 at USB " + where;
  switch (error) {
    case UsbOpenError::NotFound:
      return where.empty() ? std::string("no DS2490 (DS9490R) adapter on the USB; plug it in, or see kelvix --adapters")
                           : device + ": not found; plug it in, or see kelvix --adapters for where it is";
    case UsbOpenError::Access:
      return device + ": no permission to open it; install Kelvix's udev rule (60-kelvix-ds2490.rules), "
                      "add the user to the plugdev group, log in again and plug the adapter in again";
    case UsbOpenError::Busy:
      return device + ": in use by another program (an owserver, another Kelvix); stop that program first";
    case UsbOpenError::None:
    case UsbOpenError::Other:
      break;
  }
  return device + ": cannot open it" + (detail.empty() ? std::string() : " (" + detail + ")");
}

}  // namespace kelvix
