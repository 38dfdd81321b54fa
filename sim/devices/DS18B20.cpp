// DS18B20 programmable-resolution thermometer (family 0x28): scratchpad with CRC, Convert T
// by resolution, busy read slots, TH/TL/configuration in EEPROM, Read Power Supply.
#include <algorithm>
#include <cmath>

#include "adapters/Adapter.h"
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

// Datasheet maximum: 93.75 ms at 9 bits, doubling with every further bit; the clones
// measured take their own time whatever the resolution.
double ConversionSeconds(const Device& d) {
  if (d.thermo.convTimeOverride > 0.0) return d.thermo.convTimeOverride;
  switch (d.thermo.kind) {
    case Ds18b20Kind::CloneC: return 0.030;
    case Ds18b20Kind::CloneD1: return 0.500;
    case Ds18b20Kind::CloneD2: return 0.011;
    default: return 0.09375 * (1 << ResolutionCode(d.thermo.pad[4]));
  }
}

// The configuration register keeps only R1 R0; its low five bits read 1, bit 7 reads 0.
// A clone C keeps 12 bits whatever is written.
std::uint8_t ConfigByte(const Device& d, std::uint8_t written) {
  if (d.thermo.kind == Ds18b20Kind::CloneC) return 0x7F;
  return static_cast<std::uint8_t>((written & 0x60) | 0x1F);
}

bool HasEeprom(const Device& d) {
  return d.thermo.kind != Ds18b20Kind::CloneD2 && d.thermo.kind != Ds18b20Kind::CloneE;
}

// Reserved bytes 5 and 7 of each kind, and byte 6 where it is a constant.
struct Reserved {
  std::uint8_t b5, b6, b7;
};
Reserved ReservedOf(Ds18b20Kind kind) {
  switch (kind) {
    case Ds18b20Kind::CloneD1: return {0x0C, 0x10, 0x66};
    case Ds18b20Kind::CloneD2: return {0x7E, 0x81, 0x66};
    case Ds18b20Kind::CloneE: return {0xFF, 0xFF, 0xFF};
    default: return {0xFF, 0x0C, 0x10};
  }
}

}  // namespace

void Ds18b20FactoryEeprom(Device& d) {
  Thermo& t = d.thermo;
  t.eeConfig = 0x7F;
  switch (t.kind) {
    case Ds18b20Kind::CloneC: t.eeTh = 0x55; t.eeTl = 0x00; break;
    case Ds18b20Kind::CloneD1:
    case Ds18b20Kind::CloneD2: t.eeTh = 0x55; t.eeTl = 0x05; break;
    case Ds18b20Kind::CloneE: t.eeTh = 0xFF; t.eeTl = 0xFF; break;
    default: t.eeTh = 0x4B; t.eeTl = 0x46; break;
  }
}

// Puts a finished conversion into the scratchpad and sets the alarm flag.
void Ds18b20Store(Device& d, double celsius) {
  Thermo& t = d.thermo;
  celsius = std::clamp(celsius, -55.0, 125.0);
  const int code = ResolutionCode(t.pad[4]);
  // Rounded at the resolution in use. The bits below it are undefined, so they go on the
  // wire set: a reader that does not leave them out is off by up to 7/16 degree.
  const long steps = std::lround(celsius * static_cast<double>(2 << code));
  const int undefined = (1 << (3 - code)) - 1;
  const auto raw = static_cast<std::int16_t>(steps * (1 << (3 - code)));
  const auto word = static_cast<std::uint16_t>(static_cast<std::uint16_t>(raw) | undefined);
  t.pad[0] = static_cast<std::uint8_t>(word & 0xFF);
  t.pad[1] = static_cast<std::uint8_t>(word >> 8);
  const Reserved r = ReservedOf(t.kind);
  t.pad[5] = r.b5;
  t.pad[6] = t.kind == Ds18b20Kind::Genuine ? static_cast<std::uint8_t>(0x10 - (t.pad[0] & 0x0F)) : r.b6;
  t.pad[7] = r.b7;
  // Alarm on the whole degrees: T <= TL or T >= TH, as the current datasheet states.
  const int whole = raw >> 4;
  t.alarm = whole <= static_cast<std::int8_t>(t.pad[3]) || whole >= static_cast<std::int8_t>(t.pad[2]);
}

void Ds18b20PowerOn(Device& dev) {
  Thermo& t = dev.thermo;
  const Reserved r = ReservedOf(t.kind);
  // The D clones come up at 25 C, the others at the datasheet's 85 C.
  const bool at25 = t.kind == Ds18b20Kind::CloneD1 || t.kind == Ds18b20Kind::CloneD2;
  t.pad = {static_cast<std::uint8_t>(at25 ? 0x90 : 0x50), static_cast<std::uint8_t>(at25 ? 0x01 : 0x05), t.eeTh, t.eeTl,
           ConfigByte(dev, t.eeConfig), r.b5, r.b6, r.b7};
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
        if (HasEeprom(d)) ThermoStartCopy(net, d);
        d.phase = Phase::Idle;
        return;
      case kRecallE2:
        ThermoUpdate(net, d);
        t.pad[2] = t.eeTh;
        t.pad[3] = t.eeTl;
        t.pad[4] = ConfigByte(d, t.eeConfig);
        d.phase = Phase::Status;
        return;
      case kReadPowerSupply: d.phase = Phase::Status; return;
      default: d.phase = Phase::Idle; return;
    }
  }
  if (d.cmd == kWriteScratchpad) {
    const int index = 2 + d.argCount;
    t.pad[static_cast<std::size_t>(index)] = index == 4 ? ConfigByte(d, byte) : byte;
    if (++d.argCount == 3) d.phase = Phase::Idle;
  }
}

}  // namespace sim
