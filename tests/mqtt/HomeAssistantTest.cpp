// What Home Assistant believes, read from a real broker (Debian's mosquitto on a loopback
// port): the discovery configs against the documented schema of an MQTT sensor, entities
// that go unavailable while their sensor fails and come back with a fresh number, sensors
// removed from the lists (in this run or before it) whose retained topics are emptied, a
// rename that keeps the entity, and discovery switched off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Broker.h"
#include "BrokerSuite.h"
#include "Retained.h"
#include "Version.h"
#include "mqtt/Publisher.h"

namespace kelvix {
namespace {

using testing::Available;
using testing::Broker;
using testing::WaitUntil;

const std::string kThermometer = "28FF4A1D93160338";     // DS18B20
const std::string kOldThermometer = "10A1B2C3D4E5F607";  // DS18S20
const std::string kBatteryMonitor = "2611223344556677";  // DS2438

FedReadings Readings(std::vector<std::pair<std::string, std::vector<std::string>>> rows, std::vector<std::string> listed,
                     const std::string& name = "") {
  FedReadings readings;
  for (auto& [rom, values] : rows) {
    FedRow row;
    row.rom = rom;
    row.name = name.empty() ? "Row " + rom.substr(0, 2) : name;
    for (std::size_t k = 0; k < values.size(); ++k) row.values[k] = values[k];
    readings.rows.push_back(row);
  }
  readings.listedRoms = std::move(listed);
  return readings;
}

std::string Config(const std::string& rom, const std::string& field, const std::string& prefix = "homeassistant") {
  return prefix + "/sensor/kelvix_" + rom + "/" + field + "/config";
}

class HomeAssistant : public testing::BrokerSuite<HomeAssistant> {
 public:
  static constexpr const char* kName = "ha";

 protected:
  void TearDown() override {
    publishers_.clear();
    BrokerSuite::TearDown();
  }

  mqtt::Publisher& Start(const mqtt::MqttOptions& options) {
    publishers_.push_back(std::make_unique<mqtt::Publisher>(nullptr));
    std::string error;
    EXPECT_TRUE(publishers_.back()->Start(options, error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return publishers_.back()->Connected(); }));
    return *publishers_.back();
  }

  std::map<std::string, std::string> Retained(double settle = 0.5) { return testing::RetainedNow(broker_->port, settle); }

  std::vector<std::unique_ptr<mqtt::Publisher>> publishers_;
};

std::vector<std::string> TopicsOf(const std::map<std::string, std::string>& kept, const std::string& rom) {
  std::vector<std::string> topics;
  for (const auto& [topic, payload] : kept)
    if (topic.find(rom) != std::string::npos) topics.push_back(topic);
  return topics;
}

TEST_F(HomeAssistant, ConfigsFollowTheDocumentedSchemaOfAnMqttSensor) {
  mqtt::Publisher& p = Start(Options());
  p.Publish(Readings({{kThermometer, {"21.5"}}, {kOldThermometer, {"20"}}, {kBatteryMonitor, {"23.25", "4.98", "2.31", "0.7323"}}},
                     {kBatteryMonitor, kOldThermometer, kThermometer}));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  const auto kept = Retained();

  // The keys Home Assistant documents for an MQTT sensor, its device and its origin.
  const std::set<std::string> sensorKeys{"name", "unique_id", "state_topic", "availability", "availability_mode",
                                         "unit_of_measurement", "device_class", "state_class",
                                         "suggested_display_precision", "device", "origin"};
  const std::set<std::string> deviceKeys{"identifiers", "name", "model", "manufacturer", "serial_number", "via_device"};
  const std::set<std::string> originKeys{"name", "sw_version", "support_url"};
  struct Expected {
    std::string rom, field, unit, deviceClass;
    nlohmann::json name;
    int decimals;  // the fewest that show one step of the sensor (datasheets)
    std::string model;
  };
  const std::vector<Expected> table{
      {kThermometer, "temperature", "°C", "temperature", nullptr, 2, "DS18B20"},       // 0.0625 °C
      {kOldThermometer, "temperature", "°C", "temperature", nullptr, 1, "DS18S20"},    // 0.5 °C
      {kBatteryMonitor, "temperature", "°C", "temperature", "Temperature", 2, "DS2438"},  // 0.03125 °C
      {kBatteryMonitor, "vdd", "V", "voltage", "VDD", 2, "DS2438"},                    // 10 mV
      {kBatteryMonitor, "vad", "V", "voltage", "VAD", 2, "DS2438"},                    // 10 mV
      {kBatteryMonitor, "current", "mV", "voltage", "Sense voltage", 1, "DS2438"},     // 0.2441 mV
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.rom + " " + e.field);
    ASSERT_TRUE(kept.count(Config(e.rom, e.field)));
    const nlohmann::json c = nlohmann::json::parse(kept.at(Config(e.rom, e.field)));
    for (const auto& [key, value] : c.items()) EXPECT_TRUE(sensorKeys.count(key)) << key;
    for (const auto& [key, value] : c["device"].items()) EXPECT_TRUE(deviceKeys.count(key)) << key;
    for (const auto& [key, value] : c["origin"].items()) EXPECT_TRUE(originKeys.count(key)) << key;
    EXPECT_EQ(c["name"], e.name);  // a field's name, or null: the device's name stands alone
    EXPECT_EQ(c["device"]["name"], "Row " + e.rom.substr(0, 2));
    EXPECT_EQ(c["device"]["identifiers"], nlohmann::json::array({"kelvix_" + e.rom}));
    EXPECT_EQ(c["device"]["model"], e.model);
    EXPECT_EQ(c["unique_id"], "kelvix_" + e.rom + "_" + e.field);
    EXPECT_EQ(c["state_topic"], "kelvix/north/" + e.rom + "/" + e.field);
    EXPECT_EQ(c["unit_of_measurement"], e.unit);
    EXPECT_EQ(c["device_class"], e.deviceClass);
    EXPECT_EQ(c["state_class"], "measurement");
    EXPECT_EQ(c["suggested_display_precision"], e.decimals);
    EXPECT_EQ(c["origin"]["name"], "Kelvix");
    EXPECT_EQ(c["origin"]["sw_version"], kVersion);
    EXPECT_EQ(c["availability_mode"], "all");
    ASSERT_EQ(c["availability"].size(), 2u);
    EXPECT_EQ(c["availability"][0]["topic"], "kelvix/north/status");
    EXPECT_EQ(c["availability"][1]["topic"], "kelvix/north/" + e.rom + "/state");
    EXPECT_EQ(c["availability"][1]["payload_available"], "ok");
    EXPECT_EQ(c["availability"][1]["payload_not_available"], "error");
    EXPECT_TRUE(Available(kept, c));
    EXPECT_TRUE(kept.count(c["state_topic"].get<std::string>()));
  }
  // The sense value is the register times 0.2441 as the logs hold it, only labelled.
  EXPECT_EQ(kept.at("kelvix/north/" + kBatteryMonitor + "/current"), "0.7323");
}

TEST_F(HomeAssistant, AnUnpluggedSensorIsUnavailableUntilItReadsAgain) {
  mqtt::Publisher& p = Start(Options());
  const std::vector<std::string> listed{kThermometer};
  const std::string value = "kelvix/north/" + kThermometer + "/temperature";
  p.Publish(Readings({{kThermometer, {"18"}}}, listed));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  auto kept = Retained();
  const nlohmann::json config = nlohmann::json::parse(kept.at(Config(kThermometer, "temperature")));
  EXPECT_TRUE(Available(kept, config));

  // Unplugged: every cycle fails; no number goes out, and the entity is unavailable.
  for (int cycle = 0; cycle < 3; ++cycle) p.Publish(Readings({{kThermometer, {"Err"}}}, listed));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  kept = Retained();
  EXPECT_FALSE(Available(kept, config)) << "Home Assistant would show the stale 18";
  EXPECT_EQ(kept.at(value), "18");

  // Back: the new number, then available.
  p.Publish(Readings({{kThermometer, {"19.5"}}}, listed));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  kept = Retained();
  EXPECT_TRUE(Available(kept, config));
  EXPECT_EQ(kept.at(value), "19.5");

  // The program gone: unavailable whatever the sensor said last.
  p.Stop();
  kept = Retained();
  EXPECT_EQ(kept["kelvix/north/status"], "offline");
  EXPECT_FALSE(Available(kept, config));
}

TEST_F(HomeAssistant, ASensorRemovedFromTheListsLeavesNothingBehind) {
  mqtt::Publisher& p = Start(Options());
  p.Publish(Readings({{kThermometer, {"21"}}, {kBatteryMonitor, {"22", "5", "3", "0.2441"}}}, {kBatteryMonitor, kThermometer}));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  ASSERT_EQ(TopicsOf(Retained(), kBatteryMonitor).size(), 9u);  // 4 configs, 4 values, state

  // The battery monitor is deleted from the lists: the next cycle says so.
  p.Publish(Readings({{kThermometer, {"21.5"}}}, {kThermometer}));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  auto kept = Retained();
  EXPECT_THAT(TopicsOf(kept, kBatteryMonitor), ::testing::IsEmpty());
  EXPECT_EQ(kept["kelvix/north/" + kThermometer + "/temperature"], "21.5");

  // Both lists emptied: a cycle that read nothing still clears.
  p.Publish(Readings({}, {}));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  kept = Retained();
  EXPECT_THAT(TopicsOf(kept, kThermometer), ::testing::IsEmpty());
  EXPECT_EQ(kept["kelvix/north/status"], "online");

  // Put back: it comes back whole.
  p.Publish(Readings({{kBatteryMonitor, {"22", "5", "3", "0.4882"}}}, {kBatteryMonitor}));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  EXPECT_EQ(TopicsOf(Retained(), kBatteryMonitor).size(), 9u);
}

TEST_F(HomeAssistant, ARestartClearsWhatAnEarlierRunLeftForSensorsThatAreGone) {
  // Another monitor on the same broker, under its own prefix: not ours to clear.
  mqtt::MqttOptions other = Options();
  other.prefix = "site-south";
  mqtt::Publisher& south = Start(other);
  south.Publish(Readings({{kOldThermometer, {"5"}}}, {kOldThermometer}));
  {
    mqtt::Publisher& earlier = Start(Options());
    earlier.Publish(Readings({{kThermometer, {"21"}}, {kBatteryMonitor, {"22", "5", "3", "0.2441"}}},
                             {kBatteryMonitor, kThermometer}));
    ASSERT_TRUE(WaitUntil([&] { return earlier.PendingCount() == 0 && south.PendingCount() == 0; }));
    earlier.Stop();
  }
  ASSERT_EQ(TopicsOf(Retained(), kBatteryMonitor).size(), 9u) << ::testing::PrintToString(Retained());

  // The next run finds only the thermometer on the network and in its lists.
  mqtt::Publisher& next = Start(Options());
  next.Publish(Readings({{kThermometer, {"20.5"}}}, {kThermometer}));
  ASSERT_TRUE(WaitUntil([&] { return TopicsOf(Retained(0.2), kBatteryMonitor).empty(); }, 5.0));
  const auto kept = Retained();
  EXPECT_EQ(kept.at("kelvix/north/" + kThermometer + "/temperature"), "20.5");
  EXPECT_EQ(TopicsOf(kept, kOldThermometer).size(), 3u) << "the other monitor's sensor stays";
}

TEST_F(HomeAssistant, ARenameKeepsTheEntityAndChangesItsName) {
  mqtt::Publisher& p = Start(Options());
  p.Publish(Readings({{kBatteryMonitor, {"22", "5", "3", "0.2441"}}}, {kBatteryMonitor}, "Battery"));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  const nlohmann::json before = nlohmann::json::parse(Retained().at(Config(kBatteryMonitor, "vdd")));
  p.Publish(Readings({{kBatteryMonitor, {"22", "5", "3", "0.2441"}}}, {kBatteryMonitor}, "Котельная"));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  const nlohmann::json after = nlohmann::json::parse(Retained().at(Config(kBatteryMonitor, "vdd")));
  EXPECT_EQ(after["unique_id"], before["unique_id"]);
  EXPECT_EQ(after["device"]["identifiers"], before["device"]["identifiers"]);
  EXPECT_EQ(before["device"]["name"], "Battery");
  EXPECT_EQ(after["device"]["name"], "Котельная");
  EXPECT_EQ(after["name"], "VDD");
}

TEST_F(HomeAssistant, DiscoveryOffSendsNoConfigsAndAnotherPrefixIsHonoured) {
  mqtt::MqttOptions options = Options();
  options.discoveryPrefix = "";
  mqtt::Publisher& off = Start(options);
  off.Publish(Readings({{kThermometer, {"21"}}}, {kThermometer}));
  ASSERT_TRUE(WaitUntil([&] { return off.PendingCount() == 0; }));
  auto kept = Retained();
  EXPECT_EQ(kept["kelvix/north/" + kThermometer + "/temperature"], "21");
  for (const auto& [topic, payload] : kept) EXPECT_EQ(topic.find("/config"), std::string::npos) << topic;
  off.Stop();

  options.discoveryPrefix = "ha-test";
  mqtt::Publisher& own = Start(options);
  own.Publish(Readings({{kThermometer, {"21"}}}, {kThermometer}));
  ASSERT_TRUE(WaitUntil([&] { return own.PendingCount() == 0; }));
  kept = Retained();
  EXPECT_TRUE(kept.count(Config(kThermometer, "temperature", "ha-test")));
  EXPECT_FALSE(kept.count(Config(kThermometer, "temperature")));
}

}  // namespace
}  // namespace kelvix
