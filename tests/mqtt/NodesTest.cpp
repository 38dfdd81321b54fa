// Several nodes on one broker (Debian's mosquitto on a loopback port): each its own part of
// the topic tree, none clearing or darkening another's entities; an installation upgraded
// from the layout before nodes keeping its Home Assistant entities; two nodes that see the
// same sensor; a late last will and a second node of the same name; the node's own device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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

using ::testing::HasSubstr;
using testing::Available;
using testing::Broker;
using testing::Subscriber;
using testing::WaitUntil;
using Kept = std::map<std::string, std::string>;

const std::string kThermometer = "28FF4A1D93160338";     // DS18B20
const std::string kOldThermometer = "10A1B2C3D4E5F607";  // DS18S20
const std::string kBatteryMonitor = "2611223344556677";  // DS2438

FedReadings Readings(std::vector<std::pair<std::string, std::vector<std::string>>> rows) {
  FedReadings readings;
  for (auto& [rom, values] : rows) {
    FedRow row;
    row.rom = rom;
    row.name = "Row " + rom.substr(0, 2);
    for (std::size_t k = 0; k < values.size(); ++k) row.values[k] = values[k];
    readings.rows.push_back(row);
    readings.listedRoms.push_back(rom);
  }
  return readings;
}

std::string Config(const std::string& rom, const std::string& field) {
  return "homeassistant/sensor/kelvix_" + rom + "/" + field + "/config";
}

nlohmann::json Json(const Kept& kept, const std::string& topic) {
  const auto it = kept.find(topic);
  return it == kept.end() ? nlohmann::json() : nlohmann::json::parse(it->second);
}

// Who a config's state topic says publishes the entity: "kelvix/NODE/..." -> NODE.
std::string Holder(const Kept& kept, const std::string& topic) {
  const nlohmann::json config = Json(kept, topic);
  if (!config.is_object()) return "";
  const std::string state = config["state_topic"];
  const auto first = state.find('/');
  return state.substr(first + 1, state.find('/', first + 1) - first - 1);
}

class Nodes : public testing::BrokerSuite<Nodes> {
 public:
  static constexpr const char* kName = "nodes";

 protected:
  void SetUp() override {
    BrokerSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    watch_ = std::make_unique<Subscriber>(broker_->port);
    ASSERT_TRUE(watch_->WaitSubscribed());
  }
  void TearDown() override {
    nodes_.clear();
    watch_.reset();
    BrokerSuite::TearDown();
  }

  mqtt::Publisher& Start(const std::string& node) {
    nodes_.push_back(std::make_unique<mqtt::Publisher>(notices_[node].Sink()));
    std::string error;
    EXPECT_TRUE(nodes_.back()->Start(Options(node), error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return nodes_.back()->Connected(); }));
    return *nodes_.back();
  }

  // Everything the node's notices said, a line each.
  std::string Told(const std::string& node) {
    std::string all;
    for (const std::string& text : notices_[node].All()) all += text + "\n";
    return all;
  }

  Kept Retained(double settle = 0.3) { return testing::RetainedNow(broker_->port, settle); }

  // Waits until the broker holds what `done` asks for; returns what it holds then.
  Kept WaitForRetained(const std::function<bool(const Kept&)>& done) {
    Kept kept;
    WaitUntil([&] { return done(kept = Retained(0.1)); }, 8.0);
    return kept;
  }

  // Waits until the watcher has seen the payload on the topic `times` times (a later
  // payload may have followed).
  bool Saw(const std::string& topic, const std::string& payload, int times = 1) const {
    return WaitUntil([&] {
      int seen = 0;
      for (const testing::Message& m : watch_->Messages()) seen += m.topic == topic && m.payload == payload;
      return seen >= times;
    });
  }

  // Every message that emptied a topic while the test ran, of the topics that hold `part`.
  std::vector<std::string> Emptied(const std::string& part) const {
    std::vector<std::string> topics;
    for (const testing::Message& m : watch_->Messages())
      if (m.payload.empty() && m.topic.find(part) != std::string::npos) topics.push_back(m.topic);
    return topics;
  }

  std::unique_ptr<Subscriber> watch_;  // sees every message from the start
  std::map<std::string, testing::Notices> notices_;
  std::vector<std::unique_ptr<mqtt::Publisher>> nodes_;
};

// The topics of a node that publishes a thermometer and a battery monitor.
std::set<std::string> TopicsOfNorth(const Kept& kept) {
  std::set<std::string> topics;
  for (const auto& [topic, payload] : kept)
    if (topic.rfind("kelvix/north/", 0) == 0 || topic.find("kelvix_node_kelvix_north") != std::string::npos ||
        topic.find(kThermometer) != std::string::npos || topic.find(kBatteryMonitor) != std::string::npos)
      topics.insert(topic);
  return topics;
}

// The fault two nodes with default options had: the second one's first connection
// removed the first one's configs and states, and its last will darkened every entity of
// the first.
TEST_F(Nodes, TwoNodesOnOneBrokerNeverClearOrDarkenEachOther) {
  mqtt::Publisher& north = Start("north");
  north.Publish(Readings({{kThermometer, {"21.5"}}, {kBatteryMonitor, {"23.25", "4.98", "2.31", "0.7323"}}}));
  const Kept before = WaitForRetained([](const Kept& k) { return k.count(Config(kBatteryMonitor, "current")) > 0; });
  const std::set<std::string> northTopics = TopicsOfNorth(before);
  // status and line configs, 5 values, 2 states, 5 configs, the status.
  ASSERT_EQ(northTopics.size(), 2u + 5u + 2u + 5u + 1u) << ::testing::PrintToString(northTopics);

  // A second node with its own sensor: it connects, reads back the broker, publishes.
  mqtt::Publisher* south = &Start("south");
  south->Publish(Readings({{kOldThermometer, {"5"}}}));
  Kept kept = WaitForRetained([](const Kept& k) { return k.count(Config(kOldThermometer, "temperature")) > 0; });
  EXPECT_EQ(TopicsOfNorth(kept), northTopics);
  EXPECT_EQ(kept.at("kelvix/south/" + kOldThermometer + "/temperature"), "5");

  // The second node stops cleanly, comes back and is cut off (its last will), comes back
  // with empty lists (its own sensor goes): the first node's entities stay available.
  south->Stop();
  kept = WaitForRetained([](const Kept& k) { return k.count("kelvix/south/status") && k.at("kelvix/south/status") == "offline"; });
  for (const std::string& topic : {Config(kThermometer, "temperature"), Config(kBatteryMonitor, "vdd")})
    EXPECT_TRUE(Available(kept, Json(kept, topic))) << topic;
  EXPECT_FALSE(Available(kept, Json(kept, Config(kOldThermometer, "temperature"))));
  south = &Start("south");
  south->Publish(Readings({{kOldThermometer, {"5.5"}}}));
  ASSERT_TRUE(watch_->WaitFor("kelvix/south/" + kOldThermometer + "/temperature", "5.5"));
  south->DropConnection();
  ASSERT_TRUE(Saw("kelvix/south/status", "offline", 2));  // after the clean stop's
  ASSERT_TRUE(watch_->WaitFor("kelvix/south/status", "online"));
  south->Publish(Readings({}));
  kept = WaitForRetained([](const Kept& k) { return !k.count(Config(kOldThermometer, "temperature")); });
  EXPECT_EQ(kept.count("kelvix/south/" + kOldThermometer + "/temperature"), 0u);
  EXPECT_EQ(TopicsOfNorth(kept), northTopics);
  for (const std::string& topic : northTopics) {
    if (topic.find("/config") != std::string::npos && topic.find("binary_sensor") == std::string::npos) {
      EXPECT_TRUE(Available(kept, Json(kept, topic))) << topic;
    }
  }
  EXPECT_THAT(Emptied("north"), ::testing::IsEmpty());
  EXPECT_THAT(Emptied(kThermometer), ::testing::IsEmpty());
  EXPECT_THAT(Emptied(kBatteryMonitor), ::testing::IsEmpty());
  // The first node's status was never anything but online.
  for (const testing::Message& m : watch_->Messages()) {
    if (m.topic == "kelvix/north/status") {
      EXPECT_EQ(m.payload, "online");
    }
  }
}

// What the layout before nodes left: values and states under kelvix/ROM, one status for
// all, configs whose state topics name them. A sensor of another node, and that node's
// status, are in the same layout.
Kept OldLayout() {
  const auto config = [](const std::string& rom, const std::string& name) {
    return nlohmann::json{
        {"name", nullptr},
        {"unique_id", "kelvix_" + rom + "_temperature"},
        {"state_topic", "kelvix/" + rom + "/temperature"},
        {"availability",
         {{{"topic", "kelvix/status"}, {"payload_available", "online"}, {"payload_not_available", "offline"}},
          {{"topic", "kelvix/" + rom + "/state"}, {"payload_available", "ok"}, {"payload_not_available", "error"}}}},
        {"availability_mode", "all"},
        {"unit_of_measurement", "°C"},
        {"device_class", "temperature"},
        {"state_class", "measurement"},
        {"suggested_display_precision", rom[0] == '1' ? 1 : 2},
        {"device",
         {{"identifiers", {"kelvix_" + rom}},
          {"name", name},
          {"model", rom[0] == '1' ? "DS18S20" : "DS18B20"},
          {"manufacturer", "Maxim Integrated"},
          {"serial_number", rom}}},
        {"origin", {{"name", "Kelvix"}, {"sw_version", "0.1.0"}}}}
        .dump();
  };
  return {{"kelvix/status", "online"},
          {"kelvix/" + kThermometer + "/temperature", "21.5"},
          {"kelvix/" + kThermometer + "/state", "ok"},
          {Config(kThermometer, "temperature"), config(kThermometer, "Boiler")},
          {"kelvix/" + kOldThermometer + "/temperature", "7"},
          {"kelvix/" + kOldThermometer + "/state", "ok"},
          {Config(kOldThermometer, "temperature"), config(kOldThermometer, "Cellar")}};
}

TEST_F(Nodes, AnUpgradeFromTheOldLayoutKeepsTheEntitiesAndLeavesNoGhosts) {
  const Kept old = OldLayout();
  ASSERT_TRUE(testing::PublishRetained(broker_->port, old));
  ASSERT_TRUE(watch_->WaitFor(Config(kOldThermometer, "temperature"), old.at(Config(kOldThermometer, "temperature"))));

  // The upgraded node lists the thermometer only; the DS18S20 is another node's.
  mqtt::Publisher* north = &Start("north");
  north->Publish(Readings({{kThermometer, {"21.75"}}}));
  const std::string config = Config(kThermometer, "temperature");
  Kept kept = WaitForRetained([&](const Kept& k) {
    return Holder(k, config) == "north" && !k.count("kelvix/" + kThermometer + "/temperature");
  });
  const nlohmann::json before = nlohmann::json::parse(old.at(config));
  const nlohmann::json after = Json(kept, config);
  // The same entity: config topic, unique id and device; its topics now the node's.
  EXPECT_EQ(after["unique_id"], before["unique_id"]);
  EXPECT_EQ(after["device"]["identifiers"], before["device"]["identifiers"]);
  EXPECT_EQ(after["state_topic"], "kelvix/north/" + kThermometer + "/temperature");
  EXPECT_EQ(kept.at("kelvix/north/" + kThermometer + "/temperature"), "21.75");
  EXPECT_TRUE(Available(kept, after));
  // No ghosts of the node's sensor: its old value and state are gone.
  EXPECT_EQ(kept.count("kelvix/" + kThermometer + "/state"), 0u);
  // Home Assistant never saw the config emptied, so the entity and its history stayed.
  EXPECT_THAT(Emptied(config), ::testing::IsEmpty());
  // Another node's sensor and the old status are left alone.
  for (const std::string& topic : {std::string("kelvix/status"), "kelvix/" + kOldThermometer + "/temperature",
                                   "kelvix/" + kOldThermometer + "/state", Config(kOldThermometer, "temperature")})
    EXPECT_EQ(kept[topic], old.at(topic)) << topic;

  // Once: a restart finds nothing more to empty.
  const std::size_t emptied = Emptied("").size();
  north->Stop();
  north = &Start("north");
  north->Publish(Readings({{kThermometer, {"22"}}}));
  ASSERT_TRUE(watch_->WaitFor("kelvix/north/" + kThermometer + "/temperature", "22"));
  WaitUntil([] { return false; }, 0.3);
  EXPECT_EQ(Emptied("").size(), emptied);
}

// Two nodes on copies of one network (as the demo network gives every node): each
// publishes the readings under its own name; the sensor's entity is one, held by one node
// at a time, and handed on, never deleted, when its holder goes.
TEST_F(Nodes, TwoNodesThatSeeTheSameSensorEachPublishItAndShareOneEntity) {
  const std::string config = Config(kThermometer, "temperature");
  mqtt::Publisher* north = &Start("north");
  north->Publish(Readings({{kThermometer, {"21"}}}));
  ASSERT_EQ(Holder(WaitForRetained([&](const Kept& k) { return k.count(config) > 0; }), config), "north");
  mqtt::Publisher& south = Start("south");
  south.Publish(Readings({{kThermometer, {"21.5"}}}));
  ASSERT_TRUE(watch_->WaitFor("kelvix/south/" + kThermometer + "/temperature", "21.5"));
  ASSERT_TRUE(WaitUntil([&] { return Told("south").find("publishes sensor") != std::string::npos; }));
  EXPECT_THAT(Told("south"), HasSubstr("node \"north\" publishes sensor " + kThermometer + " too; their Home Assistant entities stay with that node"));
  Kept kept = Retained();
  EXPECT_EQ(Holder(kept, config), "north");
  EXPECT_EQ(kept.at("kelvix/north/" + kThermometer + "/temperature"), "21");
  EXPECT_EQ(kept.at("kelvix/south/" + kThermometer + "/state"), "ok");

  // The holder stops: the other node takes the entity over, and keeps it when the first
  // comes back.
  north->Stop();
  kept = WaitForRetained([&](const Kept& k) { return Holder(k, config) == "south"; });
  EXPECT_TRUE(Available(kept, Json(kept, config)));
  north = &Start("north");
  north->Publish(Readings({{kThermometer, {"21"}}}));
  ASSERT_TRUE(watch_->WaitFor("kelvix/north/status", "online"));
  WaitUntil([] { return false; }, 0.5);
  EXPECT_EQ(Holder(Retained(), config), "south");

  // The holder cannot read it while the other can: the other takes it.
  south.Publish(Readings({{kThermometer, {"Err"}}}));
  kept = WaitForRetained([&](const Kept& k) { return Holder(k, config) == "north"; });
  EXPECT_TRUE(Available(kept, Json(kept, config)));

  // The holder drops it from its lists: its own topics go, the entity passes on.
  north->Publish(Readings({}));
  south.Publish(Readings({{kThermometer, {"21.5"}}}));
  kept = WaitForRetained([&](const Kept& k) { return Holder(k, config) == "south"; });
  EXPECT_EQ(kept.count("kelvix/north/" + kThermometer + "/temperature"), 0u);
  EXPECT_EQ(kept.at("kelvix/south/" + kThermometer + "/temperature"), "21.5");
  EXPECT_TRUE(Available(kept, Json(kept, config)));
  EXPECT_THAT(Emptied("south"), ::testing::IsEmpty());
  EXPECT_THAT(Emptied(config), ::testing::IsEmpty()) << "the entity was deleted on the way";
}

// A last will the broker sends after the node is back (an earlier run's, or another
// program's "offline") is answered with "online"; a second Kelvix of the same name is told.
TEST_F(Nodes, ALateWillIsAnsweredAndASecondNodeOfTheSameNameIsTold) {
  Start("north");
  ASSERT_TRUE(watch_->WaitFor("kelvix/north/status", "online"));
  ASSERT_TRUE(testing::PublishRetained(broker_->port, {{"kelvix/north/status", "offline"}}));
  // The node answers at once: the watcher sees the "offline", then "online" again.
  ASSERT_TRUE(Saw("kelvix/north/status", "offline"));
  EXPECT_TRUE(watch_->WaitFor("kelvix/north/status", "online"));
  EXPECT_EQ(Retained().at("kelvix/north/status"), "online");

  Start("north");
  EXPECT_TRUE(WaitUntil([&] { return Told("north").find("another publisher uses node name") != std::string::npos; }))
      << Told("north");
  EXPECT_THAT(Told("north"), HasSubstr("give each Kelvix its own --node"));
}

// Home Assistant's binary sensor schema for the node's own entities, and the sensors'
// devices reached through the node's device.
TEST_F(Nodes, TheNodeIsADeviceThatItsSensorsAreReachedThrough) {
  mqtt::Publisher& north = Start("north");
  north.Publish(Readings({{kThermometer, {"21"}}}));
  const std::string status = "homeassistant/binary_sensor/kelvix_node_kelvix_north/status/config";
  const std::string line = "homeassistant/binary_sensor/kelvix_node_kelvix_north/line/config";
  Kept kept = WaitForRetained([&](const Kept& k) { return k.count(status) && k.count(line) && k.count(Config(kThermometer, "temperature")); });
  const std::set<std::string> keys{"name", "unique_id", "state_topic", "payload_on", "payload_off", "device_class",
                                   "entity_category", "availability", "device", "origin"};
  struct Expected {
    std::string topic, stateTopic, on, off, deviceClass;
  };
  for (const Expected& e : std::vector<Expected>{{status, "kelvix/north/status", "online", "offline", "connectivity"},
                                                 {line, "kelvix/north/line", "noisy", "clean", "problem"}}) {
    const nlohmann::json c = Json(kept, e.topic);
    for (const auto& [key, value] : c.items()) EXPECT_TRUE(keys.count(key)) << key;
    EXPECT_EQ(c["state_topic"], e.stateTopic);
    EXPECT_EQ(c["payload_on"], e.on);
    EXPECT_EQ(c["payload_off"], e.off);
    EXPECT_EQ(c["device_class"], e.deviceClass);
    EXPECT_EQ(c["device"]["name"], "Kelvix on north");
    EXPECT_EQ(c["device"]["sw_version"], kVersion);
    EXPECT_EQ(c["device"]["identifiers"], nlohmann::json::array({"kelvix_node_kelvix_north"}));
  }
  EXPECT_NE(Json(kept, status)["unique_id"], Json(kept, line)["unique_id"]);
  EXPECT_EQ(kept.at("kelvix/north/status"), "online");  // the connectivity entity is on
  EXPECT_EQ(Json(kept, Config(kThermometer, "temperature"))["device"]["via_device"], "kelvix_node_kelvix_north");
}

// Without a node name the machine's host name is the node: up to its first dot, and only
// what a topic level and an id may hold.
TEST_F(Nodes, WithoutANameTheHostIsTheNodeAndABadNameIsRefused) {
  const std::string host = mqtt::HostNodeName();
  ASSERT_FALSE(host.empty());
  EXPECT_LE(host.size(), 64u);
  EXPECT_EQ(host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
      << host;
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  const std::string plain = std::string(name).substr(0, std::string(name).find('.'));
  if (!plain.empty() && plain.size() <= 64 &&
      plain.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos) {
    EXPECT_EQ(host, plain);
  }
  Start("").Publish(Readings({{kThermometer, {"20"}}}));
  EXPECT_TRUE(watch_->WaitFor("kelvix/" + host + "/" + kThermometer + "/temperature", "20"));

  for (const std::string& bad : std::vector<std::string>{"site/north", "north+", "#", "boiler room", "pi.lan", std::string(65, 'n')}) {
    mqtt::MqttOptions options;
    options.url = broker_->Url();
    options.node = bad;
    mqtt::Publisher p(nullptr);
    std::string error;
    EXPECT_FALSE(p.Start(options, error)) << bad;
    EXPECT_THAT(error, HasSubstr("bad node name")) << bad;
  }
}

}  // namespace
}  // namespace kelvix
