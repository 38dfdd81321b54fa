#pragma once
// The network of an operator's day: two couplers on the adapter's line, every device
// family, a parasite-powered thermometer, and readings that stay put, so every value the
// program shows or logs can be worked out from the numbers below.
//
// Serial numbers are chosen so that the search order (lowest bit first, a 0 taken before
// a 1) is easy to follow:
//   adapter's line: Room (28) before both couplers (1F); coupler A (serial ..0A, bit 0
//   clear) before coupler B (..0B);
//   A Main: Return (10) before Boiler (28): bit 3 of the family code tells them apart;
//   A Aux: Outdoor (28) before Battery (26): bit 1;
//   B Main: Cellar; B Aux: Garage (10) before the ID chip (01): bit 0.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/Network.h"

namespace kelvix::e2e {

// A reading as the program writes it: shortest decimal form, at most 15 digits.
inline std::string Decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// One listed sensor: what it measures and the six value fields it must log.
struct DaySensor {
  sim::DeviceId id = -1;
  std::string rom;
  std::vector<std::string> values;  // six fields, Val1..Val6
};

struct DayNetwork {
  static constexpr double kRoom = 21.5, kBoiler = 55.06, kReturn = 42.3, kOutdoor = -3.2, kCellar = 8.13,
                          kGarage = -10.4, kBatteryT = 24.27, kVdd = 4.98, kVad = 2.31;
  static constexpr std::int16_t kCurrentRaw = 10;

  std::unique_ptr<sim::Network> net;
  std::string couplerA, couplerB, idChip;
  DaySensor room, boiler, ret, outdoor, battery, cellar, garage;

  explicit DayNetwork(kelvix::Clock& clock) : net(std::make_unique<sim::Network>(clock)) {
    sim::Network& n = *net;
    room = Thermometer(n.AddDS18B20(n.Line(), sim::MakeRom(0x28, 0x0000000000A0)), kRoom, 0.0625);
    const sim::DeviceId a = n.AddDS2409(n.Line(), sim::MakeRom(0x1F, 0x00000000000A));
    const sim::DeviceId b = n.AddDS2409(n.Line(), sim::MakeRom(0x1F, 0x00000000000B));
    couplerA = sim::RomText(n.RomOf(a));
    couplerB = sim::RomText(n.RomOf(b));
    boiler = Thermometer(n.AddDS18B20(n.MainOf(a), sim::MakeRom(0x28, 0x0000000000B0)), kBoiler, 0.0625);
    ret = Thermometer(n.AddDS18S20(n.MainOf(a), sim::MakeRom(0x10, 0x0008000000C0)), kReturn, 0.5);
    outdoor = Thermometer(n.AddDS18B20(n.AuxOf(a), sim::MakeRom(0x28, 0x0000000000D0), sim::Power::Parasite),
                          kOutdoor, 0.0625);
    battery.id = n.AddDS2438(n.AuxOf(a), sim::MakeRom(0x26, 0x0000000000E0));
    battery.rom = sim::RomText(n.RomOf(battery.id));
    n.SetTemperature(battery.id, kBatteryT);
    n.SetVoltages(battery.id, kVdd, kVad);
    n.SetCurrentRegister(battery.id, kCurrentRaw);
    // 13-bit temperature, voltages in 10 mV steps, 0.2441 mA a current count.
    battery.values = {Decimal(std::lround(kBatteryT * 32) / 32.0), Decimal(std::lround(kVdd * 100) / 100.0),
                      Decimal(std::lround(kVad * 100) / 100.0), Decimal(kCurrentRaw * 0.2441), "", ""};
    cellar = Thermometer(n.AddDS18B20(n.MainOf(b), sim::MakeRom(0x28, 0x0000000000F0)), kCellar, 0.0625);
    garage = Thermometer(n.AddDS18S20(n.AuxOf(b), sim::MakeRom(0x10, 0x000000000010)), kGarage, 0.5);
    idChip = sim::RomText(n.RomOf(n.AddGeneric(n.AuxOf(b), sim::MakeRom(0x01, 0x000000000020))));
  }

  // The thermometer's reading at its resolution (12 bits for the DS18B20, half degrees
  // for the DS18S20 register the program reads).
  DaySensor Thermometer(sim::DeviceId id, double celsius, double step) {
    net->SetTemperature(id, celsius);
    DaySensor s;
    s.id = id;
    s.rom = sim::RomText(net->RomOf(id));
    s.values = {Decimal(std::round(celsius / step) * step), "", "", "", "", ""};
    return s;
  }

  // Every listed sensor in the order "load the tree" lists them: the 28 nodes in tree
  // order, then the 10 nodes, then the 26 nodes.
  std::vector<const DaySensor*> TreeOrderList() const {
    return {&room, &boiler, &outdoor, &cellar, &ret, &garage, &battery};
  }
};

// The six value fields of a log line (a regular line, or the first six of a special line).
inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CRLF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A regular log line of a sensor read well: its six values, each followed by ",".
inline std::string LogLine(const std::vector<std::string>& values) {
  std::string line;
  for (const std::string& v : values) line += v + ",";
  return line;
}

// A day number as the logs write it: 15 significant digits, no trailing zeros.
inline std::string DayNumber(double dayNumber) { return Decimal(dayNumber); }

}  // namespace kelvix::e2e
