#pragma once
// A small 1-Wire line for the DS2480B tests: devices that answer the ROM layer only
// (presence, Search ROM, Read ROM, Match ROM), modelled slot by slot on a wired-AND
// line, plus a record of the bytes the line carried after each ROM command and of the
// strong pull-up. It lets the chip and the adapter be checked without the full network.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/ds2480b/Ds2480bChip.h"

namespace kelvix_test {

using RomBytes = std::array<std::uint8_t, 8>;

// A ROM code with a valid CRC byte.
inline RomBytes WithCrc(RomBytes rom) {
  std::uint8_t crc = 0;
  for (int i = 0; i < 7; ++i) {
    std::uint8_t data = rom[i];
    for (int b = 0; b < 8; ++b) {
      const bool mix = ((crc ^ data) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
      data = static_cast<std::uint8_t>(data >> 1);
    }
  }
  rom[7] = crc;
  return rom;
}

class FakeWire {
 public:
  struct Device {
    RomBytes rom{};
    bool plugged = true;
  };
  std::vector<Device> devices;
  bool shorted = false;
  bool pullup = false;
  int pullupOnCount = 0;
  int resets = 0;
  long slots = 0;
  std::vector<std::vector<std::uint8_t>> heard;  // per reset: the bytes after the ROM command
  double spent = 0.0;
  int dropDevice = -1;   // this device leaves the line at slot dropAtSlot
  long dropAtSlot = -1;

  sim::ChipWire Wire() {
    sim::ChipWire w;
    w.reset = [this] { return Reset(); };
    w.touchBit = [this](int bit) { return TouchBit(bit); };
    w.touchByte = [this](std::uint8_t byte) {
      std::uint8_t got = 0;
      for (int i = 0; i < 8; ++i) got |= static_cast<std::uint8_t>(TouchBit((byte >> i) & 1) << i);
      return got;
    };
    w.strongPullup = [this](bool on) {
      if (on && !pullup) ++pullupOnCount;
      pullup = on;
    };
    w.spend = [this](double s) { spent += s; };
    return w;
  }

  sim::WireReset Reset() {
    ++resets;
    phase_ = Phase::Command;
    bitIndex_ = 0;
    command_ = 0;
    selected_.assign(devices.size(), true);
    for (std::size_t i = 0; i < devices.size(); ++i) selected_[i] = devices[i].plugged;
    heard.emplace_back();
    partial_ = 0;
    partialBits_ = 0;
    if (shorted) return sim::WireReset::Short;
    for (const auto& d : devices)
      if (d.plugged) return sim::WireReset::Presence;
    return sim::WireReset::NoPresence;
  }

  int TouchBit(int bit) {
    if (++slots == dropAtSlot && dropDevice >= 0) devices[dropDevice].plugged = false;
    switch (phase_) {
      case Phase::Command:
        command_ |= static_cast<std::uint8_t>(bit << bitIndex_);
        if (++bitIndex_ == 8) {
          bitIndex_ = 0;
          phase_ = command_ == 0xF0 ? Phase::Search : command_ == 0x33 ? Phase::ReadRom
                   : command_ == 0x55 ? Phase::MatchRom : Phase::Data;
        }
        return bit;
      case Phase::Search: return SearchSlot(bit);
      case Phase::ReadRom: {
        int line = bit;
        for (std::size_t i = 0; i < devices.size(); ++i)
          if (selected_[i]) line &= RomBit(i, bitIndex_);
        if (++bitIndex_ == 64) phase_ = Phase::Data;
        return line;
      }
      case Phase::MatchRom:
        for (std::size_t i = 0; i < devices.size(); ++i)
          if (selected_[i] && RomBit(i, bitIndex_) != bit) selected_[i] = false;
        if (++bitIndex_ == 64) phase_ = Phase::Data;
        Record(bit);
        return bit;
      case Phase::Data:
        Record(bit);
        return bit;
      case Phase::Idle: return bit;
    }
    return bit;
  }

 private:
  enum class Phase { Idle, Command, Search, ReadRom, MatchRom, Data };

  int RomBit(std::size_t device, int n) const { return (devices[device].rom[n / 8] >> (n % 8)) & 1; }

  int SearchSlot(int bit) {
    const int n = bitIndex_ / 3;
    const int step = bitIndex_ % 3;
    int line = 1;
    if (step < 2) {
      for (std::size_t i = 0; i < devices.size(); ++i)
        if (selected_[i] && devices[i].plugged) line &= step == 0 ? RomBit(i, n) : 1 - RomBit(i, n);
      line &= bit;
    } else {
      for (std::size_t i = 0; i < devices.size(); ++i)
        if (selected_[i] && RomBit(i, n) != bit) selected_[i] = false;
      line = bit;
    }
    if (++bitIndex_ == 64 * 3) phase_ = Phase::Data;
    return line;
  }

  void Record(int bit) {
    partial_ |= static_cast<std::uint8_t>(bit << partialBits_);
    if (++partialBits_ == 8) {
      heard.back().push_back(partial_);
      partial_ = 0;
      partialBits_ = 0;
    }
  }

  Phase phase_ = Phase::Idle;
  int bitIndex_ = 0;
  std::uint8_t command_ = 0;
  std::uint8_t partial_ = 0;
  int partialBits_ = 0;
  std::vector<bool> selected_;
};

}  // namespace kelvix_test
