// The ROM (network) layer every device shares: the ROM command after presence, Match ROM
// bit by bit, Search ROM and Alarm Search triplets, Read ROM, and the hand-over to the
// device's own function commands. What a device drives in each slot is decided here.
#include "sim/Bus.h"

namespace sim {

namespace {

constexpr std::uint8_t kReadRom = 0x33;
constexpr std::uint8_t kMatchRom = 0x55;
constexpr std::uint8_t kSkipRom = 0xCC;
constexpr std::uint8_t kSearchRom = 0xF0;
constexpr std::uint8_t kAlarmSearch = 0xEC;

int RomBit(const Device& d, int n) { return (d.rom[static_cast<std::size_t>(n >> 3)] >> (n & 7)) & 1; }

void Select(Device& d) {
  d.phase = Phase::Function;
  d.bitPos = 0;
  d.rxByte = 0;
  d.haveCmd = false;
  d.argCount = 0;
}

// Whether the device takes part in an Alarm Search: a thermometer whose last conversion
// crossed TH or TL, a coupler that latched activity on its inactive Main output.
bool Alarming(Network::Impl& net, Device& d) {
  switch (d.model) {
    case Model::DS18B20:
    case Model::DS18S20:
      ThermoUpdate(net, d);
      return d.thermo.alarm;
    case Model::DS2409: return d.coupler.mainEvent;
    default: return false;
  }
}

void RomCommandByte(Network::Impl& net, Device& d, std::uint8_t b) {
  switch (b) {
    case kReadRom: StartTransmit(d, d.rom.data(), 8, Phase::Function); break;
    case kMatchRom:
      d.phase = Phase::MatchRom;
      d.bitPos = 0;
      break;
    case kSkipRom: Select(d); break;
    case kAlarmSearch:
      if (!Alarming(net, d)) {
        d.phase = Phase::Idle;
        break;
      }
      [[fallthrough]];
    case kSearchRom:
      d.phase = Phase::SearchRom;
      d.bitPos = 0;
      d.searchStep = 0;
      break;
    default: d.phase = Phase::Idle; break;  // overdrive and unknown commands: not for us
  }
}

void FunctionByte(Network::Impl& net, Device& d, std::uint8_t b) {
  switch (d.model) {
    case Model::DS18B20: Ds18b20Byte(net, d, b); break;
    case Model::DS18S20: Ds18s20Byte(net, d, b); break;
    case Model::DS2438: Ds2438Byte(net, d, b); break;
    case Model::DS2409: Ds2409Byte(net, d, b); break;
    case Model::Generic: d.phase = Phase::Idle; break;
  }
}

int StatusBit(Network::Impl& net, Device& d) {
  switch (d.model) {
    case Model::DS18B20:
    case Model::DS18S20: return ThermoStatus(net, d);
    case Model::DS2438: return Ds2438Status(net, d);
    default: return 1;
  }
}

}  // namespace

void StartTransmit(Device& d, const std::uint8_t* bytes, int count, Phase after) {
  d.txLen = static_cast<std::uint8_t>(count);
  for (int i = 0; i < count; ++i) d.tx[static_cast<std::size_t>(i)] = bytes[i];
  d.txBit = 0;
  d.afterTx = after;
  d.phase = count > 0 ? Phase::Transmit : after;
}

int RomDrive(Network::Impl& net, Device& d) {
  switch (d.phase) {
    case Phase::SearchRom: {
      const int bit = RomBit(d, d.bitPos);
      return d.searchStep == 0 ? bit : d.searchStep == 1 ? 1 - bit : 1;
    }
    case Phase::Transmit: return (d.tx[static_cast<std::size_t>(d.txBit >> 3)] >> (d.txBit & 7)) & 1;
    case Phase::Status: return StatusBit(net, d);
    default: return 1;
  }
}

void RomSample(Network::Impl& net, Device& d, int line) {
  switch (d.phase) {
    case Phase::RomCommand:
    case Phase::Function: {
      d.rxByte = static_cast<std::uint8_t>(d.rxByte | (line << d.bitPos));
      if (++d.bitPos < 8) return;
      const std::uint8_t b = d.rxByte;
      d.bitPos = 0;
      d.rxByte = 0;
      if (d.phase == Phase::RomCommand)
        RomCommandByte(net, d, b);
      else
        FunctionByte(net, d, b);
      return;
    }
    case Phase::MatchRom:
      if (line != RomBit(d, d.bitPos))
        d.phase = Phase::Idle;
      else if (++d.bitPos == 64)
        Select(d);
      return;
    case Phase::SearchRom:
      if (d.searchStep < 2) {
        ++d.searchStep;
        return;
      }
      d.searchStep = 0;
      if (line != RomBit(d, d.bitPos))
        d.phase = Phase::Idle;
      else if (++d.bitPos == 64)
        Select(d);
      return;
    case Phase::Transmit:
      if (++d.txBit < d.txLen * 8) return;
      if (d.afterTx == Phase::Function)
        Select(d);
      else
        d.phase = d.afterTx;
      if (d.model == Model::DS2409) Ds2409TxDone(net, d);
      return;
    default: return;
  }
}

}  // namespace sim
