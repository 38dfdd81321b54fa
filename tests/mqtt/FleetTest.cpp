// A fleet: one broker (Debian's mosquitto on loopback) and many headless Kelvix, each on a
// simulated network of its own (its own ROMs), stopped (SIGTERM) and killed (SIGKILL) and
// started again at moments drawn from a seeded generator, some with sensors that are
// unplugged while they poll. Two more nodes run the built-in demo network, so both see the
// same sensors. Afterwards the broker holds exactly every node's own retained topics, each
// entity is available exactly when its node runs and its sensor reads, no message ever
// emptied a topic, and each node's status said "offline" once for each of its stops.
//
// KELVIX_FLEET_SEED chooses another schedule; the figures are printed at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "mqtt/Broker.h"
#include "mqtt/Retained.h"

namespace kelvix {
namespace {

#ifdef KELVIX_PROGRAM
namespace fs = std::filesystem;
using testing::Available;
using testing::Broker;
using testing::Subscriber;
using testing::WaitUntil;
using Clock = std::chrono::steady_clock;
using Kept = std::map<std::string, std::string>;

constexpr int kNodes = 24;        // on networks of their own
constexpr double kRunSeconds = 30;  // the phase of random stops and starts
// A sensor unplugged for good goes off the bus this long after its node starts.
constexpr double kUnplugAt = 4;

// One simulated sensor of a node, and what its readings come to once the node has run a
// while: a probe unplugged for good fails, one unplugged for a moment reads again.
struct Sensor {
  std::string family, serial, rom;
  bool unpluggedForGood = false;
  bool unpluggedForAMoment = false;
};

// The ROM Kelvix shows: family, the serial's six bytes lowest first, the Dallas CRC-8
// (polynomial x^8 + x^5 + x^4 + 1, reflected: 0x8C) of those seven bytes.
std::string RomOf(const std::string& family, const std::string& serial) {
  std::vector<unsigned> bytes{static_cast<unsigned>(std::stoul(family, nullptr, 16))};
  for (int i = 5; i >= 0; --i) bytes.push_back(static_cast<unsigned>(std::stoul(serial.substr(i * 2, 2), nullptr, 16)));
  unsigned crc = 0;
  for (unsigned byte : bytes)
    for (int bit = 0; bit < 8; ++bit) {
      const unsigned mix = (crc ^ byte) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      byte >>= 1;
    }
  bytes.push_back(crc);
  std::string rom;
  char hex[3];
  for (unsigned byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    rom += hex;
  }
  return rom;
}

std::vector<std::string> FieldsOf(const std::string& rom) {
  if (rom.rfind("26", 0) == 0) return {"temperature", "vdd", "vad", "current"};
  return {"temperature"};
}

class Node {
 public:
  Node(std::string name, fs::path dir, std::string adapter) : name(std::move(name)), dir_(std::move(dir)), adapter_(std::move(adapter)) {}

  void Start(const Broker& broker, const std::string& passwordFile) {
    process_.Start({KELVIX_PROGRAM, "--headless", "--data-dir", (dir_ / "data").string(), "--adapter", adapter_, "--mqtt",
                    broker.Url(), "--mqtt-user", Broker::kUser, "--mqtt-password-file", passwordFile, "--node", name},
                   (dir_ / "stderr.txt").string());
    ++starts;
    startedAt = Clock::now();
  }

  // SIGTERM: a clean stop, which says "offline" itself; SIGKILL: the broker's last will.
  void Stop(int signal) {
    if (!process_.Running()) return;
    process_.Stop(signal);
    ++stops;
    cleanStops += signal == SIGTERM;
  }

  bool Running() const { return process_.Running(); }
  double Uptime() const { return std::chrono::duration<double>(Clock::now() - startedAt).count(); }
  std::string Journal() const { return testing::FileText((dir_ / "stderr.txt").string()); }

  std::string name;
  std::vector<Sensor> sensors;
  int starts = 0;
  int stops = 0;
  int cleanStops = 0;
  Clock::time_point startedAt;

 private:
  fs::path dir_;
  std::string adapter_;
  testing::ChildProcess process_;
};

// The network of node i: two DS18B20 and a DS2438 of serials no other node has; on every
// third node one thermometer is unplugged for good a few seconds after each start, on every
// fourth the other one for two seconds.
std::vector<Sensor> NetworkOf(int i, const fs::path& file) {
  char serial[3][13];
  for (int k = 0; k < 3; ++k) std::snprintf(serial[k], sizeof serial[k], "0000%04X%04X", i + 1, k + 1);
  std::vector<Sensor> sensors{{"28", serial[0], "", i % 3 == 1, false},
                              {"28", serial[1], "", false, i % 4 == 2},
                              {"26", serial[2], "", false, false}};
  nlohmann::json devices = nlohmann::json::array();
  for (Sensor& s : sensors) {
    s.rom = RomOf(s.family, s.serial);
    nlohmann::json device{{"family", s.family}, {"serial", s.serial}, {"temperature", 15 + i % 10}};
    if (s.family == "26") device.update({{"vdd", 4.9}, {"vad", 1.5}, {"current", 12}});
    if (s.unpluggedForGood) device["unplug"] = {{{"at", kUnplugAt}, {"for", 100000}}};
    if (s.unpluggedForAMoment) device["unplug"] = {{{"at", 2}, {"for", 2}}};
    devices.push_back(device);
  }
  std::ofstream(file) << nlohmann::json{{"devices", devices}}.dump(1);
  return sensors;
}

std::string Holder(const nlohmann::json& config) {
  const std::string state = config["state_topic"];
  const auto first = state.find('/');
  return state.substr(first + 1, state.find('/', first + 1) - first - 1);
}

TEST(Fleet, ManyNodesOnOneBrokerKeepExactlyTheirOwnTopics) {
  if (testing::FindMosquitto().empty()) GTEST_SKIP() << "the mosquitto broker is not installed (Debian package mosquitto)";
  const fs::path dir = fs::temp_directory_path() / ("kelvix-fleet-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  Broker broker(dir / "broker");
  ASSERT_TRUE(broker.Ready());
  ASSERT_TRUE(broker.Start());
  const std::string passwordFile = broker.Path("password");
  std::ofstream(passwordFile) << Broker::kPassword << "\n";
  Subscriber watch(broker.port);
  ASSERT_TRUE(watch.WaitSubscribed());

  unsigned seed = 20260530;
  if (const char* text = std::getenv("KELVIX_FLEET_SEED")) seed = static_cast<unsigned>(std::stoul(text));
  std::mt19937 random(seed);

  // Group method, a cycle every second, 3 retries; the regular list is the network found.
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kNodes + 2; ++i) {
    const bool demo = i >= kNodes;
    char name[16];
    std::snprintf(name, sizeof name, demo ? "demo-%c" : "node%02d", demo ? 'a' + (i - kNodes) : i);
    const fs::path nodeDir = dir / name;
    fs::create_directories(nodeDir / "data");
    std::ofstream(nodeDir / "data" / "set1.txt") << "1,750,1,3,0,0,0";
    nodes.push_back(std::make_unique<Node>(name, nodeDir, demo ? "sim" : "sim:" + (nodeDir / "net.json").string()));
    if (!demo) nodes.back()->sensors = NetworkOf(i, nodeDir / "net.json");
  }
  const auto onlineSeen = [&](const Node& node) {
    int seen = 0;
    for (const testing::Message& m : watch.Messages()) seen += m.topic == "kelvix/" + node.name + "/status" && m.payload == "online";
    return seen;
  };
  const auto started = Clock::now();
  for (auto& node : nodes) node->Start(broker, passwordFile);
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& node : nodes)
      if (onlineSeen(*node) < 1) return false;
    return true;
  }, 60.0)) << nodes.front()->Journal();

  // Stops and starts at random moments: a running node up for at least kUnplugAt + 2 s
  // (so its sensors have read, and some failed) may be stopped, cleanly or killed; a
  // stopped one starts again after one to four seconds.
  int terms = 0, kills = 0, restarts = 0;
  std::map<Node*, Clock::time_point> restartAt;
  while (std::chrono::duration<double>(Clock::now() - started).count() < kRunSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (auto& node : nodes) {
      if (node->Running()) {
        if (node->Uptime() < kUnplugAt + 2 || onlineSeen(*node) < node->starts || random() % 40 != 0) continue;
        const bool kill = random() % 2;
        node->Stop(kill ? SIGKILL : SIGTERM);
        (kill ? kills : terms) += 1;
        restartAt[node.get()] = Clock::now() + std::chrono::milliseconds(1000 + random() % 3000);
      } else if (Clock::now() >= restartAt[node.get()]) {
        node->Start(broker, passwordFile);
        ++restarts;
      }
    }
  }
  // Two nodes end stopped, one of each kind, and so does one of the demo nodes.
  for (Node* node : {nodes[3].get(), nodes[4].get(), nodes[kNodes].get()}) {
    if (!node->Running()) continue;
    const bool kill = node != nodes[3].get();
    ASSERT_TRUE(WaitUntil([&] { return onlineSeen(*node) >= node->starts; }, 20.0)) << node->Journal();
    node->Stop(kill ? SIGKILL : SIGTERM);
    (kill ? kills : terms) += 1;
  }
  // The rest runs: every node started since, long enough for its sensors to read or fail.
  for (auto& node : nodes)
    if (!node->Running() && node.get() != nodes[3].get() && node.get() != nodes[4].get() && node.get() != nodes[kNodes].get()) {
      node->Start(broker, passwordFile);
      ++restarts;
    }
  std::set<std::string> running;
  for (auto& node : nodes)
    if (node->Running()) running.insert(node->name);
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& node : nodes)
      if (node->Running() && (onlineSeen(*node) < node->starts || node->Uptime() < kUnplugAt + 4)) return false;
    return true;
  }, 60.0));

  // What each node must have on the broker: its status, its node configs, and for each
  // sensor its values, its state and its configs, held by itself.
  std::map<std::string, std::string> expectedOwner;  // topic -> node
  for (auto& node : nodes) {
    const std::string base = "kelvix/" + node->name + "/";
    expectedOwner[base + "status"] = node->name;
    for (const char* entity : {"status", "line"})
      expectedOwner["homeassistant/binary_sensor/kelvix_node_kelvix_" + node->name + "/" + entity + "/config"] = node->name;
    for (const Sensor& s : node->sensors) {
      expectedOwner[base + s.rom + "/state"] = node->name;
      for (const std::string& field : FieldsOf(s.rom)) {
        expectedOwner[base + s.rom + "/" + field] = node->name;
        expectedOwner["homeassistant/sensor/kelvix_" + s.rom + "/" + field + "/config"] = node->name;
      }
    }
  }
  // The demo nodes' sensors, as their own logs and the broker name them.
  std::set<std::string> demoRoms;
  Kept kept;
  ASSERT_TRUE(WaitUntil([&] {
    kept = testing::RetainedNow(broker.port, 0.3);
    demoRoms.clear();
    for (const auto& [topic, payload] : kept)
      if (topic.rfind("kelvix/demo-a/", 0) == 0 && topic.size() > 31) demoRoms.insert(topic.substr(14, 16));
    for (const auto& [topic, owner] : expectedOwner)
      if (!kept.count(topic)) return false;
    return demoRoms.size() == 6;
  }, 30.0)) << "never complete";

  int checkedEntities = 0, availableEntities = 0;
  std::set<std::string> seenTopics;
  for (const auto& [topic, payload] : kept) {
    SCOPED_TRACE(topic);
    seenTopics.insert(topic);
    // The demo nodes' sensors: the same ROMs, published by each under its own name.
    if (topic.rfind("kelvix/demo-", 0) == 0 || (topic.rfind("homeassistant/sensor/", 0) == 0 && demoRoms.count(topic.substr(28, 16))))
      continue;
    // A line topic appears only on a line that was judged noisy; it is its node's own.
    if (topic.size() > 5 && topic.compare(topic.size() - 5, 5, "/line") == 0 && expectedOwner.count(topic.substr(0, topic.size() - 4) + "status"))
      continue;
    EXPECT_TRUE(expectedOwner.count(topic)) << "a topic no node owns";
  }
  for (const auto& [topic, owner] : expectedOwner) {
    SCOPED_TRACE(topic);
    const Node& node = **std::find_if(nodes.begin(), nodes.end(), [&](auto& n) { return n->name == owner; });
    ASSERT_TRUE(kept.count(topic)) << "missing";
    if (topic == "kelvix/" + owner + "/status") {
      EXPECT_EQ(kept.at(topic), node.Running() ? "online" : "offline");
    }
    if (topic.rfind("homeassistant/sensor/", 0) != 0) continue;
    const nlohmann::json config = nlohmann::json::parse(kept.at(topic));
    EXPECT_EQ(Holder(config), owner);
    const std::string rom = topic.substr(28, 16);
    const Sensor& sensor = *std::find_if(node.sensors.begin(), node.sensors.end(), [&](const Sensor& s) { return s.rom == rom; });
    const bool reads = !sensor.unpluggedForGood;
    EXPECT_EQ(Available(kept, config), node.Running() && reads) << "running " << node.Running() << ", reads " << reads;
    ++checkedEntities;
    availableEntities += Available(kept, config);
  }
  // The demo network's sensors: one entity each, held by the demo node that runs; each
  // node's own state of the sensor as its log has it.
  for (const std::string& rom : demoRoms) {
    for (const std::string& field : FieldsOf(rom)) {
      SCOPED_TRACE(rom + " " + field);
      const std::string topic = "homeassistant/sensor/kelvix_" + rom + "/" + field + "/config";
      ASSERT_TRUE(kept.count(topic));
      const nlohmann::json config = nlohmann::json::parse(kept.at(topic));
      EXPECT_EQ(Holder(config), "demo-b") << "the demo node that runs holds it";
      EXPECT_EQ(kept.at("kelvix/demo-b/" + rom + "/state") == "ok", Available(kept, config));
      EXPECT_TRUE(kept.count("kelvix/demo-a/" + rom + "/state")) << "the stopped node's own topics stay";
      ++checkedEntities;
    }
  }
  // As many of them fail on the broker as the running demo node's log marks.
  std::istringstream log(testing::FileText((dir / "demo-b" / "data" / "log1.txt").string()));
  std::string line;
  std::getline(log, line);  // the stamp line
  int failedRows = 0, failedStates = 0;
  while (std::getline(log, line)) failedRows += line.rfind("Err,", 0) == 0 || line.rfind("Parasit,", 0) == 0;
  for (const std::string& rom : demoRoms) failedStates += kept.at("kelvix/demo-b/" + rom + "/state") == "error";
  EXPECT_EQ(failedStates, failedRows);

  // No message ever emptied a topic: no node removed anything of another, nor of itself.
  std::vector<std::string> emptied;
  int statusMessages = 0;
  for (const testing::Message& m : watch.Messages())
    if (m.payload.empty()) emptied.push_back(m.topic);
  EXPECT_THAT(emptied, ::testing::IsEmpty());
  // Each node's status: "online" at each start, "offline" at each stop, in turn.
  for (auto& node : nodes) {
    std::string sequence;
    for (const testing::Message& m : watch.Messages())
      if (m.topic == "kelvix/" + node->name + "/status") {
        sequence += m.payload == "online" ? '+' : '-';
        ++statusMessages;
      }
    std::string expected;
    for (int k = 0; k < node->starts; ++k) expected += k < node->stops ? "+-" : "+";
    EXPECT_EQ(sequence, expected) << node->name << "\n" << node->Journal();
  }

  // A clean stop ends its connection with a DISCONNECT (its "offline" is its own, no will
  // follows); a kill leaves the broker a closed socket, and the will. As the broker saw it:
  const std::string brokerLog = testing::FileText(broker.Path("broker.log"));
  for (auto& node : nodes) {
    const std::regex clean("Client kelvix-" + node->name + "-[0-9]+-1 disconnected\\.\n");
    const std::regex lost("Client kelvix-" + node->name + "-[0-9]+-1 (closed its connection|disconnected: )");
    const auto count = [&](const std::regex& re) {
      return std::distance(std::sregex_iterator(brokerLog.begin(), brokerLog.end(), re), std::sregex_iterator());
    };
    EXPECT_EQ(count(clean), node->cleanStops) << node->name;
    EXPECT_EQ(count(lost), node->stops - node->cleanStops) << node->name;
  }

  std::printf("fleet (seed %u): %d nodes (%d on networks of their own, 2 on the demo network), %zu sensors, "
              "%zu retained topics; %d clean stops, %d kills, %d restarts in %.0f s; %zu running at the end; "
              "%d entities checked (%d available), %d status messages in order, %zu messages seen, none emptied a topic\n",
              seed, kNodes + 2, kNodes, kNodes * 3 + demoRoms.size(), kept.size(), terms, kills, restarts,
              std::chrono::duration<double>(Clock::now() - started).count(), running.size(), checkedEntities,
              availableEntities, statusMessages, watch.Messages().size());
  nodes.clear();
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace kelvix
