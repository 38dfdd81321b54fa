// DS18S20 thermometer (family 0x10): 0.5 C steps with COUNT REMAIN / COUNT PER C for the
// extended resolution, TH and TL only (no configuration register), 750 ms conversions.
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

constexpr double kConversionSeconds = 0.750;
constexpr std::uint8_t kCountPerC = 0x10;

}  // namespace

// Puts a finished conversion into the scratchpad and sets the alarm flag.
void Ds18s20Store(Device& d, double celsius) {
  Thermo& t = d.thermo;
  celsius = std::clamp(celsius, -55.0, 125.0);
  const long half = std::lround(celsius * 2.0);
  const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(half));
  t.pad[0] = static_cast<std::uint8_t>(word & 0xFF);
  t.pad[1] = static_cast<std::uint8_t>(word >> 8);
  // COUNT REMAIN such that TEMP_READ - 0.25 + (COUNT_PER_C - COUNT_REMAIN) / COUNT_PER_C
  // gives the measured value back, TEMP_READ being the reading with bit 0 truncated.
  const long whole = half >> 1;
  const long remain = std::lround(kCountPerC * (static_cast<double>(whole) + 0.75 - celsius));
  t.pad[6] = static_cast<std::uint8_t>(std::clamp(remain, 0L, static_cast<long>(kCountPerC)));
  t.pad[7] = kCountPerC;
  // Alarm on bits 8..1: T <= TL or T > TH.
  t.alarm = whole <= static_cast<std::int8_t>(t.pad[3]) || whole > static_cast<std::int8_t>(t.pad[2]);
}

void Ds18s20PowerOn(Device& d) {
  Thermo& t = d.thermo;
  t.pad = {0xAA, 0x00, t.eeTh, t.eeTl, 0xFF, 0xFF, 0x0C, kCountPerC};
  t.converting = false;
  t.copying = false;
  t.alarm = false;
}

void Ds18s20Byte(Network::Impl& net, Device& d, std::uint8_t byte) {
  Thermo& t = d.thermo;
  if (!d.haveCmd) {
    d.haveCmd = true;
    d.cmd = byte;
    d.argCount = 0;
    switch (byte) {
      case kConvertT:
        ThermoStartConversion(net, d, t.convTimeOverride > 0.0 ? t.convTimeOverride : kConversionSeconds);
        d.phase = Phase::Status;
        return;
      case kReadScratchpad: {
        const auto image = ThermoImage(net, d);
        StartTransmit(d, image.data(), 9, Phase::Idle);
        return;
      }
      case kWriteScratchpad: return;  // TH and TL follow
      case kCopyScratchpad:
        ThermoStartCopy(net, d);
        d.phase = Phase::Idle;
        return;
      case kRecallE2:
        ThermoUpdate(net, d);
        t.pad[2] = t.eeTh;
        t.pad[3] = t.eeTl;
        d.phase = Phase::Status;
        return;
      case kReadPowerSupply: d.phase = Phase::Status; return;
      default: d.phase = Phase::Idle; return;
    }
  }
  if (d.cmd == kWriteScratchpad) {
    t.pad[static_cast<std::size_t>(2 + d.argCount)] = byte;
    if (++d.argCount == 2) d.phase = Phase::Idle;  // a third byte is not listened to
  }
}

}  // namespace sim
