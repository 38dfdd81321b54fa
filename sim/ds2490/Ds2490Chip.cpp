// The DS2490 model: decoding of the vendor requests and the FIFOs, and the communication
// commands run on the 1-Wire line behind.
#include "sim/ds2490/Ds2490Chip.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sim/Network.h"

namespace sim {

namespace {

// From the datasheet's request tables (not from the adapter's code).
constexpr std::uint8_t kRequestControl = 0x00, kRequestComm = 0x01, kRequestMode = 0x02;
constexpr double kFrameSeconds = 0.001;
constexpr std::size_t kFifoSize = 128;
constexpr std::size_t kMaxResultsPerPacket = 16;

// Communication command codes: wValue without its embedded flag bits (bits 0, 3, 8-14).
constexpr std::uint16_t kCodeMask = 0x00F6;
enum : std::uint16_t {
  kSetDuration = 0x0012,
  kBitIo = 0x0020,
  kPulse = 0x0030,
  kReset = 0x0042,
  kByteIo = 0x0052,
  kMatchAccess = 0x0064,
  kBlockIo = 0x0074,
  kSearchAccess = 0x00F4,
};
// Embedded flags.
constexpr std::uint16_t kIm = 0x0001, kBit3 = 0x0008, kRst = 0x0100, kIcp = 0x0200, kNtf = 0x0400,
                        kF = 0x0800, kSpu = 0x1000, kBit14 = 0x4000;
// Result bits.
constexpr std::uint8_t kNrs = 0x01, kSh = 0x02, kEos = 0x80;
// Mode register power-up values: regular speed, strong pull-up 512 ms (0x20), programming
// pulse 512 us (0x40); the others read as 0 here.
constexpr std::uint8_t kDefaultSpud = 0x20, kDefaultPpd = 0x40;
constexpr double kSpudUnitSeconds = 0.016;

int PathBit(const std::array<std::uint8_t, 8>& path, int n) { return (path[n / 8] >> (n % 8)) & 1; }

// Hands out the chip to the adapter without giving it away.
class ChipHandle : public kelvix::UsbTransport {
 public:
  explicit ChipHandle(Ds2490Chip& chip) : chip_(chip) {}
  int ControlOut(std::uint8_t r, std::uint16_t v, std::uint16_t i) override { return chip_.ControlOut(r, v, i); }
  int BulkOut(const std::uint8_t* d, int n) override { return chip_.BulkOut(d, n); }
  int BulkIn(std::uint8_t* d, int n) override { return chip_.BulkIn(d, n); }
  int InterruptIn(std::uint8_t* d, int n) override { return chip_.InterruptIn(d, n); }

 private:
  Ds2490Chip& chip_;
};

}  // namespace

Ds2490Chip::Ds2490Chip(ChipWire wire) : wire_(std::move(wire)) { PowerOn(); }

void Ds2490Chip::PowerOn() {
  if (spua_ && wire_.strongPullup) wire_.strongPullup(false);
  std::fill(std::begin(modes_), std::end(modes_), std::uint8_t{0});
  modes_[3] = kDefaultSpud;
  modes_[5] = kDefaultPpd;
  spue_ = prge_ = spce_ = false;
  spua_ = endless_ = halted_ = ep0f_ = false;
  ep2_.clear();
  ep3_.clear();
  results_.clear();
  queue_.clear();
  current_ = 0;
}

void Ds2490Chip::SetPlugged(bool plugged) {
  if (plugged && !plugged_) PowerOn();
  if (!plugged && spua_ && wire_.strongPullup) wire_.strongPullup(false);
  plugged_ = plugged;
}

kelvix::UsbOpener Ds2490Chip::Opener() {
  return [this](const std::string&, kelvix::UsbOpenError& error, std::string& message)
             -> std::unique_ptr<kelvix::UsbTransport> {
    if (!plugged_) {
      error = kelvix::UsbOpenError::NotFound;
      message = kelvix::Ds2490OpenMessage("", error);
      return nullptr;
    }
    if (openError_ != kelvix::UsbOpenError::None) {
      error = openError_;
      message = kelvix::Ds2490OpenMessage("1-4", error);
      return nullptr;
    }
    return std::make_unique<ChipHandle>(*this);
  };
}

void Ds2490Chip::Frame() {
  ++transfers_;
  if (wire_.spend) wire_.spend(kFrameSeconds);
}

int Ds2490Chip::ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
  if (!plugged_) return kelvix::kUsbGone;
  Frame();
  if (request == kRequestControl) {
    switch (value) {
      case 0x0000: PowerOn(); return 0;                      // RESET DEVICE
      case 0x0001: RunQueue(); return 0;                     // START EXE
      case 0x0002: halted_ = false; RunQueue(); return 0;    // RESUME EXE
      case 0x0003:                                           // HALT EXE WHEN IDLE
      case 0x0004:                                           // HALT EXE WHEN DONE
        if (spua_ && endless_) EndPulse();
        halted_ = true;
        return 0;
      case 0x0007: if (!halted_) return kelvix::kUsbStall; queue_.clear(); return 0;
      case 0x0008: if (!halted_) return kelvix::kUsbStall; ep3_.clear(); return 0;
      case 0x0009: if (!halted_) return kelvix::kUsbStall; ep2_.clear(); return 0;
      default: return kelvix::kUsbStall;
    }
  }
  if (request == kRequestMode) {
    if (value > 7) return kelvix::kUsbStall;
    modes_[value] = static_cast<std::uint8_t>(index & 0xFF);
    if (value == 0) {
      // ENABLE PULSE: bit 1 the 5 V strong pull-up, bit 0 the 12 V programming pulse.
      spue_ = (index & 0x02) != 0;
      prge_ = (index & 0x01) != 0;
    } else if (value == 1) {
      spce_ = (index & 0x01) != 0;
    }
    return 0;
  }
  if (request != kRequestComm) return kelvix::kUsbStall;
  switch (value & kCodeMask) {
    case kSetDuration: case kBitIo: case kPulse: case kReset: case kByteIo:
    case kMatchAccess: case kBlockIo: case kSearchAccess: break;
    default: return kelvix::kUsbStall;
  }
  // Queued until START EXE without IM, and behind a command that is still running.
  queue_.push_back(Queued{value, index});
  if ((value & kIm) && !halted_ && !spua_) RunQueue();
  return 0;
}

void Ds2490Chip::RunQueue() {
  while (!queue_.empty() && !halted_ && !(spua_ && endless_)) {
    const Queued q = queue_.front();
    queue_.erase(queue_.begin());
    Execute(q.value, q.index);
  }
}

void Ds2490Chip::Result(std::uint8_t code, std::uint16_t value) {
  // A result byte for the last command of a macro (ICP = 0): always with NTF, else on error.
  if (value & kIcp) return;
  if (code != 0 || (value & kNtf)) results_.push_back(code);
  if (code != 0 && (value & kF)) {
    queue_.clear();
    ep2_.clear();
    ep3_.clear();
  }
}

bool Ds2490Chip::TakeEp2(std::uint8_t& byte) {
  if (ep2_.empty()) return false;
  byte = ep2_.front();
  ep2_.pop_front();
  return true;
}

void Ds2490Chip::PutEp3(std::uint8_t byte) {
  if (ep3_.size() < kFifoSize) ep3_.push_back(byte);
}

void Ds2490Chip::AfterData(std::uint16_t value) {
  if (!(value & kSpu) || !spue_) return;
  if (wire_.strongPullup) wire_.strongPullup(true);
  spua_ = true;
  if (modes_[3] == 0) {
    endless_ = true;  // until HALT EXECUTION
    current_ = value;
    return;
  }
  if (wire_.spend) wire_.spend(modes_[3] * kSpudUnitSeconds);
  EndPulse();
}

void Ds2490Chip::EndPulse() {
  if (wire_.strongPullup) wire_.strongPullup(false);
  spua_ = endless_ = false;
  current_ = 0;
}

std::uint8_t Ds2490Chip::Reset(std::uint16_t value, std::uint16_t index, bool& presence) {
  presence = false;
  const WireReset r = wire_.reset ? wire_.reset() : WireReset::NoPresence;
  // SE with speed change enabled moves to the speed in the low byte of wIndex.
  if ((value & kBit3) && spce_) modes_[2] = static_cast<std::uint8_t>(index & 0x0F);
  if (r == WireReset::Short) return kSh;
  if (r == WireReset::NoPresence) return kNrs;
  presence = true;
  return 0;
}

int Ds2490Chip::Execute(std::uint16_t value, std::uint16_t index) {
  ++commands_;
  bool presence = false;
  switch (value & kCodeMask) {
    case kReset:
      Result(Reset(value, index, presence), value);
      return 0;
    case kBitIo: {
      const int in = wire_.touchBit ? wire_.touchBit((value & kBit3) ? 1 : 0) : 1;
      if (!(value & kIcp)) PutEp3(static_cast<std::uint8_t>(in));
      AfterData(value);
      return 0;
    }
    case kByteIo: {
      const auto out = static_cast<std::uint8_t>(index & 0xFF);
      if ((value & kSpu) && spue_ && wire_.primePullupAfterByte) wire_.primePullupAfterByte();
      const std::uint8_t in = wire_.touchByte ? wire_.touchByte(out) : 0xFF;
      if (!(value & kIcp)) PutEp3(in);
      AfterData(value);
      return 0;
    }
    case kBlockIo: {
      if (value & kRst) {
        const std::uint8_t r = Reset(value, index, presence);
        if (r) {
          Result(r, value);
          return 0;
        }
      }
      for (int i = 0; i < index; ++i) {
        std::uint8_t out = 0xFF;
        if (!TakeEp2(out)) break;  // the host sent less than it asked for
        if (i + 1 == index && (value & kSpu) && spue_ && wire_.primePullupAfterByte) wire_.primePullupAfterByte();
        PutEp3(wire_.touchByte ? wire_.touchByte(out) : 0xFF);
      }
      AfterData(value);
      Result(0, value);
      return 0;
    }
    case kMatchAccess: {
      if (value & kRst) {
        const std::uint8_t r = Reset(value, index, presence);
        if (r) {
          Result(r, value);
          return 0;
        }
      }
      if (wire_.touchByte) wire_.touchByte(static_cast<std::uint8_t>(index & 0xFF));
      for (int i = 0; i < 8; ++i) {
        std::uint8_t b = 0xFF;
        TakeEp2(b);
        if (wire_.touchByte) wire_.touchByte(b);
      }
      Result(0, value);
      return 0;
    }
    case kSearchAccess:
      Search(value, index);
      return 0;
    case kPulse:
      if (value & kBit3) {
        Result(0x08, value);  // VPP: no 12 V supply on this line
        return 0;
      }
      if (spue_) AfterData(static_cast<std::uint16_t>(value | kSpu));
      Result(0, value);
      return 0;
    case kSetDuration:
      modes_[(value & kBit3) ? 5 : 3] = static_cast<std::uint8_t>(index & 0xFF);
      Result(0, value);
      return 0;
    default:
      return 0;
  }
}

void Ds2490Chip::Search(std::uint16_t value, std::uint16_t index) {
  const bool list = (value & kBit3) != 0;  // SM: return the ROMs found
  const bool rts = (value & kBit14) != 0;
  const int wanted = list ? std::max(1, index >> 8) : 1;
  std::array<std::uint8_t, 8> path{};
  for (auto& b : path) {
    b = 0;
    TakeEp2(b);
  }
  int found = 0;
  for (;;) {
    bool presence = true;
    if ((value & kRst) || found > 0) {
      const std::uint8_t r = Reset(value, index, presence);
      if (r) {
        Result(static_cast<std::uint8_t>(r | kEos), value);
        return;
      }
    }
    if (wire_.touchByte) wire_.touchByte(static_cast<std::uint8_t>(index & 0xFF));
    std::array<std::uint8_t, 8> rom{};
    int lastZero = 0;
    for (int n = 0; n < 64; ++n) {
      const int id = wire_.touchBit ? wire_.touchBit(1) : 1;
      const int cmp = wire_.touchBit ? wire_.touchBit(1) : 1;
      if (id && cmp) {
        // Nobody takes part any more: the search ends without a ROM.
        Result(kEos, value);
        return;
      }
      int dir = id;
      if (!id && !cmp) {
        dir = PathBit(path, n);
        if (!dir) lastZero = n + 1;
      }
      if (wire_.touchBit) wire_.touchBit(dir);
      if (dir) rom[static_cast<std::size_t>(n / 8)] |= static_cast<std::uint8_t>(1 << (n % 8));
    }
    ++found;
    // The next path: this ROM up to its last 0 taken at a discrepancy, 1 there, 0 above.
    std::array<std::uint8_t, 8> next{};
    for (int n = 0; n < lastZero; ++n) {
      const int bit = n + 1 == lastZero ? 1 : ((rom[static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1);
      if (bit) next[static_cast<std::size_t>(n / 8)] |= static_cast<std::uint8_t>(1 << (n % 8));
    }
    if (list) {
      for (std::uint8_t b : rom) PutEp3(b);
    }
    if (lastZero == 0) {
      // The last device: fewer than asked for ends the list early.
      Result(found < wanted ? kEos : 0, value);
      return;
    }
    if (!list || found == wanted) {
      if (rts) for (std::uint8_t b : next) PutEp3(b);
      Result(0, value);
      return;
    }
    path = next;
  }
}

int Ds2490Chip::BulkOut(const std::uint8_t* data, int count) {
  if (!plugged_) return kelvix::kUsbGone;
  Frame();
  int taken = 0;
  while (taken < count && ep2_.size() < kFifoSize) ep2_.push_back(data[taken++]);
  // Commands waiting for their data may go on now.
  if (!queue_.empty() && !halted_) RunQueue();
  return taken;
}

int Ds2490Chip::BulkIn(std::uint8_t* data, int count) {
  if (!plugged_) return kelvix::kUsbGone;
  Frame();
  if (ep3_.empty()) return kelvix::kUsbTimeout;
  int given = 0;
  while (given < count && !ep3_.empty()) {
    data[given++] = ep3_.front();
    ep3_.pop_front();
  }
  // A read shorter than what waits loses the rest of the FIFO.
  ep3_.clear();
  return given;
}

int Ds2490Chip::InterruptIn(std::uint8_t* data, int capacity) {
  if (!plugged_) return kelvix::kUsbGone;
  Frame();
  std::array<std::uint8_t, 32> packet{};
  packet[0] = static_cast<std::uint8_t>((spue_ ? 0x01 : 0) | (prge_ ? 0x02 : 0) | (spce_ ? 0x04 : 0));
  // The mode values in the state register's order: speed, strong pull-up duration,
  // programming pulse duration, slew rate, write-1 low time, sample offset.
  packet[1] = modes_[2];
  packet[2] = modes_[3];
  packet[3] = modes_[5];
  packet[4] = modes_[4];
  packet[5] = modes_[6];
  packet[6] = modes_[7];
  const bool idle = !spua_ && queue_.empty();
  packet[8] = static_cast<std::uint8_t>((spua_ ? 0x01 : 0) | (halted_ ? 0x10 : 0) | (idle ? 0x20 : 0) |
                                        (ep0f_ ? 0x80 : 0));
  packet[9] = static_cast<std::uint8_t>(current_ & 0xFF);
  packet[10] = static_cast<std::uint8_t>(current_ >> 8);
  packet[11] = static_cast<std::uint8_t>(queue_.size());
  packet[12] = static_cast<std::uint8_t>(ep2_.size());
  packet[13] = static_cast<std::uint8_t>(ep3_.size());
  std::size_t n = 16;
  const std::size_t results = std::min(results_.size(), kMaxResultsPerPacket);
  for (std::size_t i = 0; i < results; ++i) packet[n++] = results_[i];
  results_.erase(results_.begin(), results_.begin() + static_cast<std::ptrdiff_t>(results));
  const int size = std::min(capacity, static_cast<int>(n));
  std::copy(packet.begin(), packet.begin() + size, data);
  return size;
}

void AddDs9490rIdChip(Network& network) { network.AddGeneric(network.Line(), MakeRom(0x81, 0x0000000F2C1A)); }

}  // namespace sim
