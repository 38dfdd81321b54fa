// What the DS18B20 and the DS18S20 share: conversions that finish by clock time, the
// EEPROM write of Copy Scratchpad, the measured value (constant or profile) and what a
// parasite device that browns out without the strong pull-up is left with.
#include <cmath>
#include <numbers>

#include "adapters/Adapter.h"
#include "sim/Bus.h"

namespace sim {

namespace {
// EEPROM write time of Copy Scratchpad (tWR, 10 ms maximum).
constexpr double kEepromWriteSeconds = 0.010;
// The two function commands whose read slots answer a status bit on both thermometers.
constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kReadPowerSupply = 0xB4;
}  // namespace

int ThermoStatus(Network::Impl& net, Device& d) {
  switch (d.cmd) {
    case kConvertT:
      ThermoUpdate(net, d);
      return d.thermo.converting ? 0 : 1;
    case kReadPowerSupply: return d.power == Power::External ? 1 : 0;
    default: return 1;  // Recall E2 is done at once
  }
}

std::vector<std::uint8_t> ThermoImage(Network::Impl& net, Device& d) {
  ThermoUpdate(net, d);
  std::vector<std::uint8_t> image(d.thermo.pad.begin(), d.thermo.pad.end());
  std::uint8_t crc = 0;
  for (std::uint8_t b : image) crc = kelvix::Crc8Byte(crc, b);
  image.push_back(crc);
  return image;
}

double MeasuredTemperature(Network::Impl& net, Device& d, double atSeconds) {
  if (!d.hasProfile) return d.temperature;
  const Profile& p = d.profile;
  const double timeOfDay = std::fmod(net.epoch.seconds + atSeconds, 86400.0);
  double value = p.base;
  if (p.periodSeconds > 0.0) value += p.amplitude * std::sin(2.0 * std::numbers::pi * timeOfDay / p.periodSeconds);
  if (p.noise > 0.0) value += p.noise * (2.0 * net.Random() - 1.0);
  return value;
}

void ThermoUpdate(Network::Impl& net, Device& d) {
  Thermo& t = d.thermo;
  const double now = net.Now();
  if (t.converting && !t.stuck && now >= t.convEnd) {
    t.converting = false;
    const double celsius = MeasuredTemperature(net, d, t.convEnd);
    if (d.model == Model::DS18B20)
      Ds18b20Store(d, celsius);
    else
      Ds18s20Store(d, celsius);
  }
  if (t.copying && now >= t.copyEnd) {
    t.copying = false;
    t.eeTh = t.copyTh;
    t.eeTl = t.copyTl;
    if (d.model == Model::DS18B20) t.eeConfig = t.copyConfig;
  }
}

void ThermoStartConversion(Network::Impl& net, Device& d, double seconds) {
  ThermoUpdate(net, d);
  d.thermo.converting = true;
  d.thermo.convEnd = net.Now() + seconds;
}

void ThermoStartCopy(Network::Impl& net, Device& d) {
  ThermoUpdate(net, d);
  Thermo& t = d.thermo;
  t.copying = true;
  t.copyEnd = net.Now() + kEepromWriteSeconds;
  t.copyTh = t.pad[2];
  t.copyTl = t.pad[3];
  t.copyConfig = t.pad[4];
}

bool ThermoNeedsPower(const Device& d) { return d.thermo.converting || d.thermo.copying; }

void ThermoBrownout(Device& d) {
  Thermo& t = d.thermo;
  t.copying = false;  // the EEPROM keeps its old contents
  if (!t.converting) return;
  t.converting = false;
  if (d.model == Model::DS18B20) {
    // The value authentic parts have been seen to leave after a conversion that ran
    // out of power: 0x07FF (127.94 C).
    t.pad[0] = 0xFF;
    t.pad[1] = 0x07;
  } else {
    // The DS18S20 falls back to its power-on scratchpad (85 C, alarms from EEPROM).
    Ds18s20PowerOn(d);
  }
}

}  // namespace sim
