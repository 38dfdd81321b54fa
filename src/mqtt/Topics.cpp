// What is published for a row: the fields of its family, its value and state topics, and
// the Home Assistant discovery configs of its entities.
#include "mqtt/Topics.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Version.h"
#include "mqtt/Publisher.h"
#include "mqtt/PublisherState.h"

namespace kelvix::mqtt {
namespace detail {

bool IsRom(const std::string& text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace detail

using namespace detail;

namespace {

constexpr const char* kOriginName = "Kelvix";

// A DS18B20 reads in steps of 0.0625 °C at its power-on 12 bits, a DS18S20 in 0.5 °C; a
// DS2438 in 0.03125 °C, 10 mV, and its sense input (the current register times 0.2441)
// in steps of 0.2441 mV across the sense resistor. The decimals are the fewest that show
// one step: ceil(-log10(step)).
constexpr Field kDs18b20{"temperature", nullptr, "°C", "temperature", 2};
constexpr Field kDs18s20{"temperature", nullptr, "°C", "temperature", 1};
// A DS2438's slots, in their order: temperature, supply voltage, input voltage, sense.
// The sense value keeps its topic and id ("current") so its entity survives; what it is,
// is a voltage in mV.
constexpr Field kDs2438Fields[] = {{"temperature", "Temperature", "°C", "temperature", 2},
                                   {"vdd", "VDD", "V", "voltage", 2},
                                   {"vad", "VAD", "V", "voltage", 2},
                                   {"current", "Sense voltage", "mV", "voltage", 1}};

std::vector<Field> FieldTableOf(const std::string& rom) {
  if (!IsRom(rom)) return {};
  const std::string family = rom.substr(0, 2);
  if (family == "28") return {kDs18b20};
  if (family == "10") return {kDs18s20};
  if (family == "26") return {std::begin(kDs2438Fields), std::end(kDs2438Fields)};
  return {};
}

const char* ModelOf(const std::string& rom) {
  const std::string family = rom.substr(0, 2);
  return family == "28" ? "DS18B20" : family == "10" ? "DS18S20" : "DS2438";
}

// A reading as the logs hold it; failure marks ("Err", "Parasit", "NO!") and empty slots
// are not numbers.
bool IsNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos) return false;
  if (text.find_first_of("0123456789") == std::string::npos) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

}  // namespace

std::vector<std::string> FieldsOfRom(const std::string& rom) {
  std::vector<std::string> names;
  for (const Field& field : FieldTableOf(rom)) names.emplace_back(field.name);
  return names;
}

std::string Publisher::State::ConfigTopic(const std::string& rom, const Field& field) const {
  return options.discoveryPrefix + "/sensor/kelvix_" + rom + "/" + field.name + "/config";
}

// Home Assistant's MQTT sensor: the device carries the row's name, each entity its
// field's (none for a thermometer's one value, which then goes by the device's name).
// Available while the node is online and the sensor reads: both must hold. The ids carry
// the ROM alone, as they did before there were nodes, so an entity and its history stay
// whichever node reads the sensor.
std::string Publisher::State::ConfigPayload(const std::string& rom, const Field& field, const std::string& rowName) const {
  const std::string base = nodeBase + rom + "/";
  nlohmann::json config{
      {"name", field.label ? nlohmann::json(field.label) : nlohmann::json(nullptr)},
      {"unique_id", "kelvix_" + rom + "_" + field.name},
      {"state_topic", base + field.name},
      {"availability",
       {{{"topic", statusTopic}, {"payload_available", "online"}, {"payload_not_available", "offline"}},
        {{"topic", base + "state"}, {"payload_available", "ok"}, {"payload_not_available", "error"}}}},
      {"availability_mode", "all"},
      {"unit_of_measurement", field.unit},
      {"device_class", field.deviceClass},
      {"state_class", "measurement"},
      {"suggested_display_precision", field.decimals},
      {"device",
       {{"identifiers", {"kelvix_" + rom}},
        {"name", rowName.empty() ? rom : rowName},
        {"model", ModelOf(rom)},
        {"manufacturer", "Maxim Integrated"},
        {"serial_number", rom},
        {"via_device", nodeDevice}}},
      {"origin", {{"name", kOriginName}, {"sw_version", kVersion}}}};
  // A name in another encoding than UTF-8 (a lists file from elsewhere) must not stop
  // the config: bytes that are not UTF-8 become U+FFFD.
  return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The node's own device, which every sensor's device names as the one it is reached
// through: its connection (PREFIX/NODE/status) and its 1-Wire line (PREFIX/NODE/line).
void Publisher::State::PublishNodeConfigs() {
  if (options.discoveryPrefix.empty()) return;
  const nlohmann::json device{{"identifiers", {nodeDevice}},
                              {"name", "Kelvix on " + options.node},
                              {"model", kOriginName},
                              {"manufacturer", "The Kelvix developers"},
                              {"sw_version", kVersion}};
  const nlohmann::json origin{{"name", kOriginName}, {"sw_version", kVersion}};
  const nlohmann::json status{{"name", "Connection"},
                              {"unique_id", nodeDevice + "_status"},
                              {"state_topic", statusTopic},
                              {"payload_on", "online"},
                              {"payload_off", "offline"},
                              {"device_class", "connectivity"},
                              {"entity_category", "diagnostic"},
                              {"device", device},
                              {"origin", origin}};
  const nlohmann::json line{
      {"name", "1-Wire line"},
      {"unique_id", nodeDevice + "_line"},
      {"state_topic", nodeBase + "line"},
      {"payload_on", "noisy"},
      {"payload_off", "clean"},
      {"device_class", "problem"},
      {"entity_category", "diagnostic"},
      {"availability", {{{"topic", statusTopic}, {"payload_available", "online"}, {"payload_not_available", "offline"}}}},
      {"device", device},
      {"origin", origin}};
  const std::string base = options.discoveryPrefix + "/binary_sensor/" + nodeDevice + "/";
  Put(base + "status/config", status.dump());
  Put(base + "line/config", line.dump());
}

void Publisher::State::PublishRow(const FedRow& row) {
  const std::vector<Field> fields = FieldTableOf(row.rom);
  if (fields.empty()) return;
  // A sensor new in this run may have topics of the old layout to empty.
  if (published.insert(row.rom).second) ghostsToCheck = true;
  const std::string base = nodeBase + row.rom + "/";
  bool failed = false;
  for (std::size_t k = 0; k < fields.size() && k < row.values.size(); ++k) {
    if (IsNumber(row.values[k]))
      Put(base + fields[k].name, row.values[k]);
    else
      failed = true;
  }
  // After the values: a sensor that reads again is available with its new number.
  const std::string stateTopic = base + "state";
  const std::string state = failed ? "error" : "ok";
  auto current = latest.find(stateTopic);
  const bool changed = current == latest.end() || current->second.payload != state;
  if (changed) Put(stateTopic, state);
  if (options.discoveryPrefix.empty()) return;
  // The configs wait beside the values until the broker says who holds them; a new
  // name, or a state that may win the entity back from a neighbour, is weighed again.
  for (const Field& field : fields) {
    const std::string topic = ConfigTopic(row.rom, field);
    auto known = named.find(topic);
    const bool renamed = known == named.end() || known->second != row.name;
    if (!renamed && !changed) continue;
    if (renamed) {
      named[topic] = row.name;
      latest[topic].payload = ConfigPayload(row.rom, field, row.name);
      configs[topic].rom = row.rom;
    }
    Claim(topic);
  }
}

}  // namespace kelvix::mqtt
