// Readings published to a real broker (Debian's mosquitto on a loopback port): topics,
// payloads, retained flags, the Home Assistant discovery configs, availability and the
// last will, a broker that goes away and comes back, and the problems an operator can make
// (a bad URL, a password file, a wrong password, a wrong CA), each with its message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Broker.h"
#include "BrokerSuite.h"
#include "mqtt/Publisher.h"

namespace kelvix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Broker;
using testing::Subscriber;
using testing::WaitUntil;

const std::string kThermometer = "28FF4A1D93160338";  // DS18B20
const std::string kOldThermometer = "10A1B2C3D4E5F607";  // DS18S20
const std::string kBatteryMonitor = "2611223344556677";  // DS2438

FedRow Row(const std::string& rom, const std::string& name, std::vector<std::string> values) {
  FedRow row;
  row.rom = rom;
  row.name = name;
  for (std::size_t k = 0; k < values.size() && k < row.values.size(); ++k) row.values[k] = values[k];
  return row;
}

FedReadings Readings(std::vector<FedRow> rows) {
  FedReadings readings;
  readings.rows = std::move(rows);
  return readings;
}

class Mqtt : public testing::BrokerSuite<Mqtt> {
 public:
  static constexpr const char* kName = "mqtt";

 protected:
  void TearDown() override {
    if (publisher) publisher->Stop();
    BrokerSuite::TearDown();
  }

  mqtt::Publisher& StartPublisher(const mqtt::MqttOptions& options) {
    publisher = std::make_unique<mqtt::Publisher>(notices.Sink());
    std::string error;
    EXPECT_TRUE(publisher->Start(options, error)) << error;
    return *publisher;
  }

  testing::Notices notices;
  std::unique_ptr<mqtt::Publisher> publisher;
};

nlohmann::json Json(const std::optional<testing::Message>& message) {
  return message ? nlohmann::json::parse(message->payload) : nlohmann::json();
}

std::string Config(const std::string& rom, const std::string& field) {
  return "homeassistant/sensor/kelvix_" + rom + "/" + field + "/config";
}

TEST_F(Mqtt, EveryValueIsRetainedWithItsDiscoveryConfig) {
  mqtt::Publisher& p = StartPublisher(Options());
  ASSERT_TRUE(WaitUntil([&] { return p.Connected(); })) << ::testing::PrintToString(notices.All());
  {
    // Once a live subscriber has seen the last of it, the broker holds everything.
    Subscriber live(broker_->port);
    ASSERT_TRUE(live.WaitSubscribed());
    p.Publish(Readings({Row(kThermometer, "Boiler", {"21.5"}),
                        Row(kBatteryMonitor, "Battery", {"23.25", "4.98", "2.31", "0.7323"}),
                        Row(kOldThermometer, "Cellar", {"Err"})}));
    ASSERT_TRUE(live.WaitFor("kelvix/north/" + kOldThermometer + "/state", "error"));
  }

  // A subscriber that comes afterwards gets everything as retained messages.
  Subscriber sub(broker_->port);
  ASSERT_TRUE(sub.WaitFor("kelvix/north/" + kBatteryMonitor + "/current", "0.7323"));
  ASSERT_TRUE(sub.WaitFor("kelvix/north/" + kOldThermometer + "/state", "error"));
  ASSERT_TRUE(WaitUntil([&] { return sub.Last(Config(kOldThermometer, "temperature")).has_value(); }));
  // What a subscriber must see, from the readers' slot order (DS2438: temperature, VDD, VAD,
  // current) and the failure mark of a failed reading.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"kelvix/north/status", "online"},
      {"kelvix/north/" + kThermometer + "/temperature", "21.5"},
      {"kelvix/north/" + kThermometer + "/state", "ok"},
      {"kelvix/north/" + kBatteryMonitor + "/temperature", "23.25"},
      {"kelvix/north/" + kBatteryMonitor + "/vdd", "4.98"},
      {"kelvix/north/" + kBatteryMonitor + "/vad", "2.31"},
      {"kelvix/north/" + kBatteryMonitor + "/current", "0.7323"},
      {"kelvix/north/" + kBatteryMonitor + "/state", "ok"},
      {"kelvix/north/" + kOldThermometer + "/state", "error"},
  };
  for (const auto& [topic, payload] : expected) {
    ASSERT_TRUE(sub.WaitFor(topic, payload)) << topic;
    EXPECT_TRUE(sub.Last(topic)->retained) << topic;
  }
  EXPECT_FALSE(sub.Last("kelvix/north/" + kOldThermometer + "/temperature")) << "a failed reading is not a number";

  // One config a value: 1 + 4 + 1; and the node's own two (its connection and its line).
  std::set<std::string> configs, nodeConfigs;
  for (const testing::Message& m : sub.Messages()) {
    if (m.topic.rfind("homeassistant/sensor/", 0) == 0) configs.insert(m.topic);
    if (m.topic.rfind("homeassistant/binary_sensor/", 0) == 0) nodeConfigs.insert(m.topic);
    if (m.topic.rfind("homeassistant/", 0) == 0) {
      EXPECT_TRUE(m.retained) << m.topic;
    }
  }
  EXPECT_EQ(configs.size(), 6u);
  EXPECT_EQ(nodeConfigs.size(), 2u);

  const nlohmann::json boiler = Json(sub.Last(Config(kThermometer, "temperature")));
  EXPECT_EQ(boiler["device"]["name"], "Boiler");
  EXPECT_EQ(boiler["state_topic"], "kelvix/north/" + kThermometer + "/temperature");
  EXPECT_EQ(boiler["unit_of_measurement"], "°C");
  EXPECT_EQ(boiler["device_class"], "temperature");
  EXPECT_EQ(boiler["availability"][0]["topic"], "kelvix/north/status");
  EXPECT_THAT(boiler["unique_id"].get<std::string>(), HasSubstr(kThermometer));
  EXPECT_THAT(boiler["unique_id"].get<std::string>(), HasSubstr("temperature"));

  const nlohmann::json vdd = Json(sub.Last(Config(kBatteryMonitor, "vdd")));
  EXPECT_EQ(vdd["device"]["name"], "Battery");
  EXPECT_EQ(vdd["unit_of_measurement"], "V");
  EXPECT_EQ(vdd["device_class"], "voltage");
  EXPECT_EQ(vdd["state_topic"], "kelvix/north/" + kBatteryMonitor + "/vdd");
  EXPECT_NE(vdd["unique_id"], Json(sub.Last(Config(kBatteryMonitor, "vad")))["unique_id"]);
  EXPECT_EQ(Json(sub.Last(Config(kBatteryMonitor, "temperature")))["device_class"], "temperature");
}

TEST_F(Mqtt, StateFollowsTheReadingAndARenameRepublishesTheConfig) {
  Subscriber sub(broker_->port);
  ASSERT_TRUE(sub.WaitSubscribed());
  mqtt::Publisher& p = StartPublisher(Options());
  const std::string state = "kelvix/north/" + kThermometer + "/state";
  const std::string value = "kelvix/north/" + kThermometer + "/temperature";

  p.Publish(Readings({Row(kThermometer, "Boiler", {"Err"})}));
  ASSERT_TRUE(sub.WaitFor(state, "error"));
  p.Publish(Readings({Row(kThermometer, "Boiler", {"-10.0625"})}));
  ASSERT_TRUE(sub.WaitFor(state, "ok"));
  ASSERT_TRUE(sub.WaitFor(value, "-10.0625"));
  // Under the group method a parasite-powered sensor is marked, not read.
  p.Publish(Readings({Row(kThermometer, "Boiler", {"Parasit"})}));
  ASSERT_TRUE(sub.WaitFor(state, "error"));
  EXPECT_EQ(sub.Last(value)->payload, "-10.0625");

  p.Publish(Readings({Row(kThermometer, "Boiler room", {"22"})}));
  ASSERT_TRUE(WaitUntil([&] { return Json(sub.Last(Config(kThermometer, "temperature")))["device"]["name"] == "Boiler room"; }));
  // A name that is not UTF-8 (cp1251 "Котёл" from an old lists file) still gives a config,
  // and the readings after it still go.
  p.Publish(Readings({Row(kThermometer, "\xCA\xEE\xF2\xB8\xEB", {"23"})}));
  ASSERT_TRUE(sub.WaitFor(value, "23"));
  ASSERT_TRUE(WaitUntil([&] { return Json(sub.Last(Config(kThermometer, "temperature")))["device"]["name"] != "Boiler room"; }));
  p.Publish(Readings({Row(kThermometer, "Boiler room", {"22"})}));
  ASSERT_TRUE(WaitUntil([&] { return Json(sub.Last(Config(kThermometer, "temperature")))["device"]["name"] == "Boiler room"; }));
  // The same name again does not send the config again.
  const auto count = [&] {
    const auto all = sub.Messages();
    return std::count_if(all.begin(), all.end(), [](const testing::Message& m) { return m.topic.rfind("homeassistant/", 0) == 0; });
  };
  const auto configsBefore = count();
  p.Publish(Readings({Row(kThermometer, "Boiler room", {"22.5"})}));
  ASSERT_TRUE(sub.WaitFor(value, "22.5"));
  EXPECT_EQ(count(), configsBefore);
}

// The line's state as the readers judge it reaches the broker through the program's
// publisher: "noisy" once, "clean" when it is clean again.
TEST_F(Mqtt, TheLineStateGoesToItsOwnTopic) {
  Subscriber sub(broker_->port);
  ASSERT_TRUE(sub.WaitSubscribed());
  mqtt::FeedPublisher publisher(Options());
  ASSERT_TRUE(publisher.Running());
  ASSERT_TRUE(sub.WaitFor("kelvix/north/status", "online"));
  PostLineState(true, "the 1-Wire line is noisy: 10 of the last 100 exchanges failed");
  ASSERT_TRUE(sub.WaitFor("kelvix/north/line", "noisy"));
  PostLineState(false, "the 1-Wire line is clean again: 0 of the last 200 exchanges failed");
  ASSERT_TRUE(sub.WaitFor("kelvix/north/line", "clean"));
  TakeNotices();
}

TEST_F(Mqtt, LastWillSaysOfflineWhenTheConnectionDiesAndOnlineComesBack) {
  Subscriber sub(broker_->port);
  ASSERT_TRUE(sub.WaitSubscribed());
  mqtt::Publisher& p = StartPublisher(Options());
  ASSERT_TRUE(sub.WaitFor("kelvix/north/status", "online"));
  p.DropConnection();  // no DISCONNECT: the broker speaks the will
  ASSERT_TRUE(sub.WaitFor("kelvix/north/status", "offline")) << "no last will";
  ASSERT_TRUE(sub.WaitFor("kelvix/north/status", "online")) << "no reconnection";
  p.Publish(Readings({Row(kThermometer, "Boiler", {"19.5"})}));
  EXPECT_TRUE(sub.WaitFor("kelvix/north/" + kThermometer + "/temperature", "19.5"));

  // A clean end says offline itself.
  p.Stop();
  EXPECT_TRUE(sub.WaitFor("kelvix/north/status", "offline"));
}

TEST_F(Mqtt, BrokerStoppedAndStartedAgainGetsTheNewestReadingsAndNothingPilesUp) {
  mqtt::Publisher& p = StartPublisher(Options());
  ASSERT_TRUE(WaitUntil([&] { return p.Connected(); }));
  p.Publish(Readings({Row(kThermometer, "Boiler", {"20"}), Row(kBatteryMonitor, "Battery", {"1", "2", "3", "4"})}));
  ASSERT_TRUE(WaitUntil([&] { return p.PendingCount() == 0; }));
  const std::size_t topics = p.TopicCount();

  broker_->Stop();
  ASSERT_TRUE(notices.WaitFor("lost the broker")) << ::testing::PrintToString(notices.All());
  // A long outage: many cycles while the broker is away keep one payload a topic.
  for (int cycle = 1; cycle <= 2000; ++cycle)
    p.Publish(Readings({Row(kThermometer, "Boiler", {std::to_string(cycle) + ".5"}),
                        Row(kBatteryMonitor, "Battery", {"1", "2", "3", std::to_string(cycle) + ".25"})}));
  EXPECT_EQ(p.TopicCount(), topics);
  EXPECT_LE(p.PendingCount(), topics);
  EXPECT_FALSE(p.Connected());

  ASSERT_TRUE(broker_->Start());
  ASSERT_TRUE(notices.WaitFor("is back")) << ::testing::PrintToString(notices.All());
  // The restarted broker kept nothing; the newest of everything arrives again.
  Subscriber sub(broker_->port);
  EXPECT_TRUE(sub.WaitFor("kelvix/north/" + kThermometer + "/temperature", "2000.5"));
  EXPECT_TRUE(sub.WaitFor("kelvix/north/" + kBatteryMonitor + "/current", "2000.25"))
      << ::testing::PrintToString(notices.All()) << " pending " << p.PendingCount() << " connected " << p.Connected()
      << " current " << (sub.Last("kelvix/north/" + kBatteryMonitor + "/current") ? sub.Last("kelvix/north/" + kBatteryMonitor + "/current")->payload : "none");
  EXPECT_TRUE(sub.WaitFor("kelvix/north/status", "online"));
  EXPECT_TRUE(WaitUntil([&] { return sub.Last(Config(kThermometer, "temperature")).has_value(); }));
}

TEST_F(Mqtt, WrongPasswordIsRefusedWithItsMessageAndNeverShown) {
  mqtt::MqttOptions options = Options();
  options.passwordFile = PasswordFile("not-the-password-42");
  mqtt::Publisher& p = StartPublisher(options);
  ASSERT_TRUE(notices.WaitFor("refused the login")) << ::testing::PrintToString(notices.All());
  p.Publish(Readings({Row(kThermometer, "Boiler", {"20"})}));  // kept, no harm
  EXPECT_FALSE(p.Connected());
  const auto all = notices.All();
  for (const std::string& notice : all) EXPECT_THAT(notice, Not(HasSubstr("not-the-password-42")));
  EXPECT_THAT(all.front(), HasSubstr(broker_->Url()));
  EXPECT_THAT(all.front(), HasSubstr("kelvix"));  // the user whose login failed
}

TEST_F(Mqtt, TlsWithTheBrokersCaPublishesAndAnotherCaIsRefused) {
  Subscriber sub(broker_->port);
  ASSERT_TRUE(sub.WaitSubscribed());
  mqtt::MqttOptions options = Options();
  options.url = broker_->TlsUrl();
  options.caFile = broker_->Path("ca.crt");
  mqtt::Publisher& p = StartPublisher(options);
  p.Publish(Readings({Row(kThermometer, "Boiler", {"21"})}));
  EXPECT_TRUE(sub.WaitFor("kelvix/north/" + kThermometer + "/temperature", "21")) << ::testing::PrintToString(notices.All());
  p.Stop();

  testing::Notices refused;
  mqtt::Publisher other(refused.Sink());
  options.caFile = broker_->Path("other-ca.crt");
  std::string error;
  ASSERT_TRUE(other.Start(options, error)) << error;
  EXPECT_TRUE(refused.WaitFor("certificate verify failed")) << ::testing::PrintToString(refused.All());
  EXPECT_FALSE(other.Connected());
  other.Stop();
}

TEST_F(Mqtt, UnreachableBrokerIsNamedAndPublishingGoesOn) {
  mqtt::MqttOptions options = Options();
  options.url = "mqtt://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  mqtt::Publisher& p = StartPublisher(options);
  ASSERT_TRUE(notices.WaitFor("cannot reach the broker")) << ::testing::PrintToString(notices.All());
  EXPECT_THAT(notices.All().front(), HasSubstr(options.url));
  for (int cycle = 0; cycle < 100; ++cycle) p.Publish(Readings({Row(kThermometer, "Boiler", {"20"})}));
  EXPECT_EQ(p.TopicCount(), 5u);  // value, state, config; the node's two configs
}

#ifdef KELVIX_PROGRAM
using testing::FileText;

// The program itself, as the service runs it: no display of any kind, the simulated demo
// network, a broker with a login; SIGTERM while it polls.
TEST_F(Mqtt, HeadlessProgramWithoutDisplayPublishesAndEndsCleanlyOnSigterm) {
  const std::string data = broker_->Path("data-headless");
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  std::ofstream(data + "/set1.txt") << "1,750,1,10,0,0,0";  // group method, a cycle every second, autostart off
  const std::string passwordFile = PasswordFile(Broker::kPassword);
  Subscriber sub(broker_->port);
  ASSERT_TRUE(sub.WaitSubscribed());

  const std::string url = broker_->Url();
  std::vector<std::string> args;
#ifdef KELVIX_PROGRAM_LAUNCHER
  // The emulator that runs this test runs the program too (no binfmt registration needed).
  std::istringstream launcher(KELVIX_PROGRAM_LAUNCHER);
  for (std::string word; launcher >> word;) args.push_back(word);
#endif
  for (const char* arg : {KELVIX_PROGRAM, "--headless", "--data-dir", data.c_str(), "--adapter", "sim", "--mqtt",
                          url.c_str(), "--mqtt-user", Broker::kUser, "--mqtt-password-file",
                          passwordFile.c_str(), "--node", "north"})
    args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string errPath = broker_->Path("headless-stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Every sensor of the demo network (six) reaches the broker, with its discovery config.
  const auto statesSeen = [&] {
    std::set<std::string> roms;
    for (const testing::Message& m : sub.Messages())
      if (m.topic.size() > 13 && m.topic.compare(m.topic.size() - 6, 6, "/state") == 0) roms.insert(m.topic);
    return roms.size();
  };
  const bool published = WaitUntil([&] { return statesSeen() >= 6; }, 30.0);
  ::kill(pid, SIGTERM);
  int status = -1;
  const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20.0);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::string err = FileText(errPath);
  ASSERT_TRUE(published) << err;
  ASSERT_TRUE(ended) << "no end within 20 s of SIGTERM\n" << err;
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_TRUE(sub.WaitFor("kelvix/north/status", "offline"));

  // The regular log is whole: its stamp line and one line a row of six fields, each
  // followed by a comma, every line ended by CR LF.
  const std::string log = FileText(data + "/log1.txt");
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(log.back(), '\n');
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 6) << line;
    EXPECT_EQ(line.back(), '\r') << line;
  }
  EXPECT_EQ(rows, 6);
  EXPECT_THAT(err, HasSubstr("kelvix: polling"));
  EXPECT_THAT(err, HasSubstr("connected to the broker"));
  EXPECT_THAT(err, HasSubstr("stopped"));
  EXPECT_THAT(err, Not(HasSubstr(Broker::kPassword)));
  std::filesystem::remove_all(data);
}
#endif

// Problems with the options: one message naming the problem, nothing started.
TEST(MqttOptions, BadOptionsNameTheProblem) {
  const std::string dir = std::filesystem::temp_directory_path() / ("kelvix-mqtt-opts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string empty = dir + "/empty", secret = dir + "/secret";
  std::ofstream(empty) << "";
  std::ofstream(secret) << "hunter2\n";
  struct Case {
    std::string url, ca, user, passwordFile, prefix, expected;
  };
  const std::vector<Case> cases{
      {"http://broker", "", "", "", "kelvix", "mqtt:// or mqtts://"},
      {"broker:1883", "", "", "", "kelvix", "mqtt:// or mqtts://"},
      {"mqtt://", "", "", "", "kelvix", "host is missing"},
      {"mqtt://broker:", "", "", "", "kelvix", "port is empty"},
      {"mqtt://broker:0", "", "", "", "kelvix", "1 to 65535"},
      {"mqtt://broker:65536", "", "", "", "kelvix", "1 to 65535"},
      {"mqtt://broker:18x3", "", "", "", "kelvix", "1 to 65535"},
      {"mqtt://me@broker", "", "", secret, "kelvix", "--mqtt-user"},
      {"mqtt://me:hunter2@broker", "", "", "", "kelvix", "mqtt://me:***@broker"},
      {"mqtt://me:hunter2/x@broker:1883", "", "", "", "kelvix", "the user goes in --mqtt-user"},
      {"mqtt://broker/topic", "", "", "", "kelvix", "only a host and a port"},
      {"mqtt://broker", dir + "/ca.crt", "", "", "kelvix", "--mqtt-ca is for an mqtts://"},
      {"mqtts://broker", dir + "/missing-ca.crt", "", "", "kelvix", "cannot read the CA file"},
      {"mqtt://broker", "", "me", dir + "/missing", "kelvix", "cannot read the MQTT password file " + dir + "/missing"},
      {"mqtt://broker", "", "me", empty, "kelvix", "password file " + empty},
      {"mqtt://broker", "", "", secret, "kelvix", "needs --mqtt-user"},
      {"mqtt://broker", "", "", "", "site/#", "bad topic prefix"},
      {"mqtt://broker", "", "", "", "", "bad topic prefix"},
  };
  for (const Case& c : cases) {
    mqtt::MqttOptions options;
    options.url = c.url;
    options.caFile = c.ca;
    options.user = c.user;
    options.passwordFile = c.passwordFile;
    options.prefix = c.prefix;
    std::vector<std::string> posted;
    mqtt::Publisher p([&](const std::string& t) { posted.push_back(t); });
    std::string error;
    EXPECT_FALSE(p.Start(options, error)) << c.url;
    EXPECT_THAT(error, HasSubstr(c.expected)) << c.url;
    EXPECT_THAT(error, Not(HasSubstr("hunter2")));
    p.Publish(Readings({Row(kThermometer, "Boiler", {"20"})}));  // not started: ignored
    EXPECT_EQ(p.TopicCount(), 0u);
  }
  std::filesystem::remove_all(dir);
}

TEST(MqttOptions, GoodUrlsGiveHostAndPort) {
  struct Case {
    std::string url, host;
    int port;
    bool tls;
  };
  for (const Case& c : std::vector<Case>{{"mqtt://broker.lan", "broker.lan", 1883, false},
                                         {"mqtts://broker.lan", "broker.lan", 8883, true},
                                         {"mqtt://10.0.0.7:1884/", "10.0.0.7", 1884, false},
                                         {"mqtts://[::1]:8884", "::1", 8884, true}}) {
    mqtt::BrokerAddress address;
    std::string error;
    ASSERT_TRUE(mqtt::ParseBrokerUrl(c.url, address, error)) << c.url << ": " << error;
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.tls, c.tls);
  }
}

}  // namespace
}  // namespace kelvix
