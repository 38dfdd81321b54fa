// DS18B20 programmable-resolution thermometer (family 0x28): scratchpad with CRC, Convert T
// by resolution, busy read slots, TH/TL/configuration in EEPROM, Read Power Supply.
#include <algorithm>
#include <cmath>

#include "bus/Adapter.h"
#include "sim/Bus.h"

namespace sim {

namespace {

constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kWriteScratchpad = 0x4E;
constexpr std::uint8_t kReadScratchpad = 0xBE;
constexpr std::uint8_t kCopyScratchpad = 0x48;
constexpr std::uint8_t kRecallE2 = 0xB8;
constexpr std::uint8_t kReadPowerSupply = 0xB4;

// Resolution code R1 R0 of a configuration byte: 0 = 9 bits ... 3 = 12 bits.
int ResolutionCode(std::uint8_t config) { return (config >> 5) & 0x03; }

// Datasheet maximum: 93.75 ms at 9 bits, doubling with every further bit.
double ConversionSeconds(const Device& d) {
  if (d.thermo.convTimeOverride > 0.0) return d.thermo.convTimeOverride;
  return 0.09375 * (1 << ResolutionCode(d.thermo.pad[4]));
}

// The configuration register keeps only R1 R0; its low five bits read 1, bit 7 reads 0.
std::uint8_t ConfigByte(std::uint8_t written) { return static_cast<std::uint8_t>((written & 0x60) | 0x1F); }

}  // namespace

// Puts a finished conversion into the scratchpad and sets the alarm flag.
void Ds18b20Store(Device& d, double celsius) {
  Thermo& t = d.thermo;
  celsius = std::clamp(celsius, -55.0, 125.0);
  const int code = ResolutionCode(t.pad[4]);
  // Rounded at the resolution in use; the undefined low bits read 0.
  const long steps = std::lround(celsius * static_cast<double>(2 << code));
  const auto raw = static_cast<std::int16_t>(steps * (1 << (3 - code)));
  const auto word = static_cast<std::uint16_t>(raw);
  t.pad[0] = static_cast<std::uint8_t>(word & 0xFF);
  t.pad[1] = static_cast<std::uint8_t>(word >> 8);
  t.pad[6] = static_cast<std::uint8_t>(0x10 - (t.pad[0] & 0x0F));
  // Alarm on the whole degrees: T <= TL or T >= TH, as the current datasheet states.
  const int whole = raw >> 4;
  t.alarm = whole <= static_cast<std::int8_t>(t.pad[3]) || whole >= static_cast<std::int8_t>(t.pad[2]);
}

void Ds18b20PowerOn(Device& d) {
  Thermo& t = d.thermo;
  t.pad = {0x50, 0x05, t.eeTh, t.eeTl, ConfigByte(t.eeConfig), 0xFF, 0x0C, 0x10};
  t.converting = false;
  t.copying = false;
  t.alarm = false;
}

void Ds18b20Byte(Network::Impl& net, Device& d, std::uint8_t byte) {
  Thermo& t = d.thermo;
  if (!d.haveCmd) {
    d.haveCmd = true;
    d.cmd = byte;
    d.argCount = 0;
    switch (byte) {
      case kConvertT:
        ThermoStartConversion(net, d, ConversionSeconds(d));
        d.phase = Phase::Status;
        return;
      case kReadScratchpad: {
        const auto image = ThermoImage(net, d);
        StartTransmit(d, image.data(), 9, Phase::Idle);
        return;
      }
      case kWriteScratchpad: return;  // TH, TL and configuration follow
      case kCopyScratchpad:
        ThermoStartCopy(net, d);
        d.phase = Phase::Idle;
        return;
      case kRecallE2:
        ThermoUpdate(net, d);
        t.pad[2] = t.eeTh;
        t.pad[3] = t.eeTl;
        t.pad[4] = ConfigByte(t.eeConfig);
        d.phase = Phase::Status;
        return;
      case kReadPowerSupply: d.phase = Phase::Status; return;
      default: d.phase = Phase::Idle; return;
    }
  }
  if (d.cmd == kWriteScratchpad) {
    const int index = 2 + d.argCount;
    t.pad[static_cast<std::size_t>(index)] = index == 4 ? ConfigByte(byte) : byte;
    if (++d.argCount == 3) d.phase = Phase::Idle;
  }
}

}  // namespace sim
