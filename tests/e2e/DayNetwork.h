#pragma once
// The network of an operator's day, read from day-network.json beside this header: two
// couplers on the adapter's line, every device family, a parasite-powered thermometer,
// and readings that stay put. The expected readings are worked out here from the same
// file, at each sensor's resolution, independently of the program.
//
// Serial numbers are chosen so that the search order (lowest bit first, a 0 taken before
// a 1) is easy to follow:
//   adapter's line: room (28) before both couplers (1F); hubA (serial ..0A, bit 0 clear)
//   before hubB (..0B);
//   hubA Main: return (10) before boiler (28): bit 3 of the family code tells them apart;
//   hubA Aux: outdoor (28) before battery (26): bit 1;
//   hubB Main: cellar; hubB Aux: garage (10) before the ID chip (01): bit 0.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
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

// One device of the file: its ROM text as the program shows it and, for a sensor, the
// six value fields it must log.
struct DaySensor {
  sim::DeviceId id = -1;
  std::string rom;
  std::vector<std::string> values;  // six fields, Val1..Val6
};

inline std::string DayNetworkFile() {
  return (std::filesystem::path(KELVIX_SOURCE_DIR) / "tests/e2e/day-network.json").string();
}

struct DayNetwork {
  std::unique_ptr<sim::Network> net;
  std::string couplerA, couplerB, idChip;
  DaySensor room, boiler, ret, outdoor, battery, cellar, garage;

  explicit DayNetwork(kelvix::Clock& clock) : net(sim::LoadNetworkFile(DayNetworkFile(), clock)) {
    std::ifstream in(DayNetworkFile());
    const nlohmann::json file = nlohmann::json::parse(in);
    std::map<std::string, DaySensor> byName;
    for (const auto& d : file.at("devices")) {
      const int family = std::stoi(d.at("family").get<std::string>(), nullptr, 16);
      DaySensor s;
      s.rom = sim::RomText(sim::MakeRom(static_cast<std::uint8_t>(family),
                                        std::stoull(d.at("serial").get<std::string>(), nullptr, 16)));
      for (int id = 0; id < net->DeviceCount(); ++id)
        if (sim::RomText(net->RomOf(id)) == s.rom) s.id = id;
      const double t = d.value("temperature", 20.0);
      if (family == 0x28) s.values = {Decimal(std::round(t * 16) / 16), "", "", "", "", ""};  // 12 bits
      if (family == 0x10) s.values = {Decimal(std::round(t * 2) / 2), "", "", "", "", ""};    // half degrees
      if (family == 0x26)  // 13-bit temperature, voltages in 10 mV steps, 0.2441 a current count
        s.values = {Decimal(std::round(t * 32) / 32), Decimal(std::round(d.value("vdd", 5.0) * 100) / 100),
                    Decimal(std::round(d.value("vad", 0.0) * 100) / 100), Decimal(d.value("current", 0) * 0.2441),
                    "", ""};
      byName[d.at("name").get<std::string>()] = s;
    }
    auto take = [&](const char* name) {
      const auto it = byName.find(name);
      if (it == byName.end() || it->second.id < 0) throw std::runtime_error(std::string("no device ") + name);
      return it->second;
    };
    room = take("room");
    boiler = take("boiler");
    ret = take("return");
    outdoor = take("outdoor");
    battery = take("battery");
    cellar = take("cellar");
    garage = take("garage");
    couplerA = take("hubA").rom;
    couplerB = take("hubB").rom;
    idChip = take("idchip").rom;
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
