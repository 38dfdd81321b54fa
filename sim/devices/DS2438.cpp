// DS2438 smart battery monitor (family 0x26): eight pages with a scratchpad each, page 0
// holding status/configuration, temperature, voltage, current and threshold; Convert T and
// Convert V (VDD or VAD by the AD bit) of 10 ms; EEPROM pages kept over a power cycle.
#include <algorithm>
#include <cmath>

#include "adapters/Adapter.h"
#include "sim/Bus.h"

namespace sim {

namespace {

constexpr std::uint8_t kWriteScratchpad = 0x4E;
constexpr std::uint8_t kReadScratchpad = 0xBE;
constexpr std::uint8_t kCopyScratchpad = 0x48;
constexpr std::uint8_t kRecallMemory = 0xB8;
constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kConvertV = 0xB4;

// Status/configuration bits.
constexpr std::uint8_t kIad = 0x01;
constexpr std::uint8_t kAd = 0x08;
constexpr std::uint8_t kTb = 0x10;
constexpr std::uint8_t kNvb = 0x20;
constexpr std::uint8_t kAdb = 0x40;

constexpr double kEepromWriteSeconds = 0.010;
// The current A/D samples 36.41 times a second once IAD is on.
constexpr double kCurrentSamplePeriod = 1.0 / 36.41;

void PutWord(std::array<std::uint8_t, 8>& page, int at, std::uint16_t word) {
  page[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(word & 0xFF);
  page[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>(word >> 8);
}

void SetConfig(Network::Impl& net, Battery& b, std::uint8_t bits) {
  if (!(b.config & kIad) && (bits & kIad)) b.iadSince = net.Now();
  b.config = static_cast<std::uint8_t>(bits & 0x0F);
}

void Update(Network::Impl& net, Device& d) {
  Battery& b = d.battery;
  const double now = net.Now();
  const bool stuck = d.thermo.stuck;  // a stuck A/D never finishes either conversion
  if (b.tBusy && !stuck && now >= b.tEnd) {
    b.tBusy = false;
    const double celsius = std::clamp(MeasuredTemperature(net, d, b.tEnd), -55.0, 125.0);
    // 13 valid bits, 0.03125 C a step, left-aligned in the word.
    const auto raw = static_cast<std::int16_t>(std::lround(celsius * 32.0) * 8);
    PutWord(b.mem[0], 1, static_cast<std::uint16_t>(raw));
  }
  if (b.vBusy && !stuck && now >= b.vEnd) {
    b.vBusy = false;
    const double volts = b.vFromVdd ? b.vdd : b.vad;
    PutWord(b.mem[0], 3, static_cast<std::uint16_t>(std::clamp(std::lround(volts * 100.0), 0L, 1023L)));
  }
  if ((b.config & kIad) && now - b.iadSince >= kCurrentSamplePeriod) {
    const int raw = std::clamp(static_cast<int>(b.currentRaw), -1024, 1023);
    PutWord(b.mem[0], 5, static_cast<std::uint16_t>(static_cast<std::int16_t>(raw)));
  }
}

// Memory page p as Recall Memory copies it into the scratchpad.
std::array<std::uint8_t, 8> PageNow(Network::Impl& net, Device& d, int p) {
  Update(net, d);
  Battery& b = d.battery;
  std::array<std::uint8_t, 8> page = b.mem[static_cast<std::size_t>(p)];
  if (p == 0) {
    page[0] = static_cast<std::uint8_t>(b.config | (b.tBusy ? kTb : 0) | (net.Now() < b.nvbEnd ? kNvb : 0) |
                                        (b.vBusy ? kAdb : 0));
  } else if (p == 1) {
    const auto etm = static_cast<std::uint32_t>(b.etmBase + std::floor(net.Now() - b.etmSetAt));
    for (int i = 0; i < 4; ++i) page[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(etm >> (8 * i));
    page[7] = 0xFF;
  }
  return page;
}

void WriteScratchpadByte(Network::Impl& net, Device& d, int page, int index, std::uint8_t value) {
  auto& pad = d.battery.pad[static_cast<std::size_t>(page)];
  if (page == 0) {
    // Only the configuration bits and the threshold are writable; the measurement
    // registers and the busy flags are not.
    if (index == 0) {
      pad[0] = static_cast<std::uint8_t>((pad[0] & 0xF0) | (value & 0x0F));
      // The current A/D has been sampling in the background under the old bits: its last
      // sample is in the register before IAD may go off.
      Update(net, d);
      SetConfig(net, d.battery, value);  // counts for the next Convert V at once
    } else if (index == 7) {
      pad[7] = value;
    }
    return;
  }
  if (page == 1 && index == 7) return;  // reserved
  pad[static_cast<std::size_t>(index)] = value;
}

void CopyScratchpad(Network::Impl& net, Device& d, int page) {
  Battery& b = d.battery;
  const auto& pad = b.pad[static_cast<std::size_t>(page)];
  if (page == 0) {
    Update(net, d);
    SetConfig(net, b, pad[0]);
    b.eeConfig = b.config;
    b.mem[0][7] = pad[7];
  } else if (page == 1) {
    b.etmBase = pad[0] | (pad[1] << 8) | (pad[2] << 16) | (static_cast<std::uint32_t>(pad[3]) << 24);
    b.etmSetAt = net.Now();
    for (int i = 4; i < 7; ++i) b.mem[1][static_cast<std::size_t>(i)] = pad[static_cast<std::size_t>(i)];
  } else {
    b.mem[static_cast<std::size_t>(page)] = pad;
  }
  if (page != 2) b.nvbEnd = net.Now() + kEepromWriteSeconds;
}

}  // namespace

void Ds2438Update(Network::Impl& net, Device& d) { Update(net, d); }

void Ds2438PowerOn(Network::Impl& net, Device& d) {
  Battery& b = d.battery;
  b.config = b.eeConfig;
  b.iadSince = net.Now();
  b.tBusy = b.vBusy = false;
  for (int i = 1; i < 7; ++i) b.mem[0][static_cast<std::size_t>(i)] = 0;  // registers are volatile
  b.mem[1][4] = 0;
  b.mem[2] = {};
  b.etmBase = 0.0;
  b.etmSetAt = net.Now();
  for (int p = 0; p < 8; ++p) b.pad[static_cast<std::size_t>(p)] = PageNow(net, d, p);
}

void Ds2438Byte(Network::Impl& net, Device& d, std::uint8_t byte) {
  Battery& b = d.battery;
  if (!d.haveCmd) {
    d.haveCmd = true;
    d.cmd = byte;
    d.argCount = 0;
    switch (byte) {
      case kWriteScratchpad:
      case kReadScratchpad:
      case kCopyScratchpad:
      case kRecallMemory: return;  // the page number follows
      case kConvertT:
        Update(net, d);
        b.tBusy = true;
        b.tEnd = net.Now() + b.convTime;
        d.phase = Phase::Status;
        return;
      case kConvertV:
        Update(net, d);
        b.vBusy = true;
        b.vEnd = net.Now() + b.convTime;
        b.vFromVdd = (b.config & kAd) != 0;
        d.phase = Phase::Status;
        return;
      default: d.phase = Phase::Idle; return;
    }
  }
  if (d.argCount == 0) {
    d.arg0 = byte;
    d.argCount = 1;
    if (byte > 7) {
      d.phase = Phase::Idle;
      return;
    }
    switch (d.cmd) {
      case kReadScratchpad: {
        std::vector<std::uint8_t> image(b.pad[byte].begin(), b.pad[byte].end());
        std::uint8_t crc = 0;
        for (std::uint8_t v : image) crc = kelvix::Crc8Byte(crc, v);
        image.push_back(crc);
        StartTransmit(d, image.data(), 9, Phase::Idle);
        return;
      }
      case kCopyScratchpad: CopyScratchpad(net, d, byte); d.phase = Phase::Idle; return;
      case kRecallMemory: b.pad[byte] = PageNow(net, d, byte); d.phase = Phase::Idle; return;
      default: return;  // Write Scratchpad: data bytes follow
    }
  }
  WriteScratchpadByte(net, d, d.arg0, d.argCount - 1, byte);
  if (++d.argCount == 9) d.phase = Phase::Idle;
}

int Ds2438Status(Network::Impl& net, Device& d) {
  Update(net, d);
  if (d.cmd == kConvertT) return d.battery.tBusy ? 0 : 1;
  if (d.cmd == kConvertV) return d.battery.vBusy ? 0 : 1;
  return 1;
}

std::vector<std::uint8_t> Ds2438Image(Network::Impl& net, Device& d) {
  const auto page = PageNow(net, d, 0);
  std::vector<std::uint8_t> image(page.begin(), page.end());
  std::uint8_t crc = 0;
  for (std::uint8_t v : image) crc = kelvix::Crc8Byte(crc, v);
  image.push_back(crc);
  return image;
}

}  // namespace sim
