// The Grafana dashboard and the alert rules that kelvix-headless installs, against the real
// thing: two headless Kelvix nodes publishing to a broker (Debian's mosquitto) and serving
// /metrics, scraped every second by a Prometheus server (Debian's prometheus) that loads
// the rules, all on loopback. Every expression of the dashboard, with its variables as
// Grafana fills them, must return data; one node chosen must give that node's data alone;
// the failure the table marks must be the unplugged sensor's; every rule must evaluate
// without error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "mqtt/Broker.h"

namespace kelvix {
namespace {

#ifdef KELVIX_PROGRAM
namespace fs = std::filesystem;
using nlohmann::json;
using testing::WaitUntil;

const std::string kMonitoring = std::string(KELVIX_SOURCE_DIR) + "/packaging/monitoring/";

std::string Installed(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
  return "";
}

// Every query of the dashboard: the panels' targets and the node variable's.
struct Query {
  std::string where, expr;
};
std::vector<Query> DashboardQueries(const json& dashboard) {
  std::vector<Query> queries;
  for (const json& panel : dashboard["panels"])
    for (const json& target : panel["targets"])
      queries.push_back({panel["title"].get<std::string>() + " / " + target["refId"].get<std::string>(), target["expr"]});
  for (const json& variable : dashboard["templating"]["list"])
    if (variable["type"] == "query") queries.push_back({"variable " + variable["name"].get<std::string>(), variable["definition"]});
  return queries;
}

// What Grafana puts in for its variables: the node variable's "All" value (or one node),
// and the rate interval of a graph scraped every second.
std::string Filled(std::string expr, const std::string& node) {
  expr = std::regex_replace(expr, std::regex(R"(\$node\b)"), node);
  return std::regex_replace(expr, std::regex(R"(\$__rate_interval\b)"), "1m");
}

class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    prometheus_ = Installed("prometheus");
    if (testing::FindMosquitto().empty() || prometheus_.empty())
      GTEST_SKIP() << "mosquitto or prometheus is not installed (Debian packages mosquitto, prometheus)";
    dir_ = fs::temp_directory_path() / ("kelvix-monitoring-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    broker_ = std::make_unique<testing::Broker>(dir_ / "broker");
    ASSERT_TRUE(broker_->Ready());
    ASSERT_TRUE(broker_->Start());
  }
  void TearDown() override {
    prometheusServer_.Stop();
    nodes_.clear();
    broker_.reset();
    fs::remove_all(dir_);
  }

  // A headless node on the adapter, publishing and serving /metrics on a port of its own.
  int StartNode(const std::string& name, const std::string& adapter) {
    const fs::path data = dir_ / name;
    fs::create_directories(data);
    std::ofstream(data / "set1.txt") << "1,750,1,3,0,0,0";  // group method, a cycle every second
    std::ofstream(data / "password") << testing::Broker::kPassword << "\n";
    const int port = testing::FreeLoopbackPort();
    nodes_.push_back(std::make_unique<testing::ChildProcess>());
    EXPECT_TRUE(nodes_.back()->Start(
        {KELVIX_PROGRAM, "--headless", "--data-dir", data.string(), "--adapter", adapter, "--mqtt", broker_->Url(),
         "--mqtt-user", testing::Broker::kUser, "--mqtt-password-file", (data / "password").string(), "--node", name,
         "--http", "127.0.0.1:" + std::to_string(port)},
        (data / "stderr.txt").string()));
    return port;
  }

  // Prometheus scraping the nodes every second, with the package's alert rules.
  void StartPrometheus(const std::vector<int>& ports) {
    std::string targets;
    for (int port : ports) targets += std::string(targets.empty() ? "" : ", ") + "'127.0.0.1:" + std::to_string(port) + "'";
    std::ofstream(dir_ / "prometheus.yml") << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                           << "  evaluation_interval: 1s\nrule_files:\n  - " << kMonitoring
                                           << "kelvix-alerts.yml\nscrape_configs:\n  - job_name: kelvix\n"
                                           << "    static_configs:\n      - targets: [" << targets << "]\n";
    prometheusPort_ = testing::FreeLoopbackPort();
    ASSERT_TRUE(prometheusServer_.Start({prometheus_, "--config.file=" + (dir_ / "prometheus.yml").string(),
                                         "--storage.tsdb.path=" + (dir_ / "tsdb").string(),
                                         "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort_)},
                                        (dir_ / "prometheus.txt").string()));
  }

  json Api(const std::string& path) {
    httplib::Client client("127.0.0.1", prometheusPort_);
    auto res = client.Get(path.c_str());
    if (!res || res->status != 200) return json();
    return json::parse(res->body, nullptr, false);
  }
  json Instant(const std::string& expr) {
    return Api("/api/v1/query?query=" + httplib::detail::encode_query_param(expr));
  }
  // The data a query returns: the result of an expression, or the values of a label.
  json Data(const std::string& expr) {
    std::smatch m;
    if (std::regex_match(expr, m, std::regex(R"(label_values\((\w+), (\w+)\))")))
      return Api("/api/v1/label/" + m[2].str() + "/values?match[]=" + m[1].str())["data"];
    return Instant(expr)["data"]["result"];
  }

  std::string PrometheusLog() const { return testing::FileText((dir_ / "prometheus.txt").string()); }

  fs::path dir_;
  std::string prometheus_;
  std::unique_ptr<testing::Broker> broker_;
  std::vector<std::unique_ptr<testing::ChildProcess>> nodes_;
  testing::ChildProcess prometheusServer_;
  int prometheusPort_ = 0;
};

TEST_F(Monitoring, EveryDashboardExpressionReturnsDataAndEveryRuleEvaluates) {
  std::ifstream file(kMonitoring + "kelvix-dashboard.json");
  const json dashboard = json::parse(file, nullptr, false);
  ASSERT_TRUE(dashboard.is_object()) << "the dashboard is not JSON";
  const std::vector<Query> queries = DashboardQueries(dashboard);
  ASSERT_GE(queries.size(), 10u);

  // The demo network (a DS2438 among its sensors, a parasite thermometer that fails under
  // the group method), and a network of two thermometers, one unplugged after 2 s.
  // ROMs: family, the serial lowest byte first, and the Dallas CRC-8 of the seven bytes.
  const std::string plugged = "28010100000000E4", unplugged = "28010200000000AA";
  std::ofstream(dir_ / "cellar.json")
      << R"({"devices": [{"family": "28", "serial": "000000000101", "temperature": 8},)"
      << R"({"family": "28", "serial": "000000000201", "temperature": 9, "unplug": [{"at": 2, "for": 100000}]}]})";
  const int boiler = StartNode("boiler", "sim");
  const int cellar = StartNode("cellar", "sim:" + (dir_ / "cellar.json").string());
  StartPrometheus({boiler, cellar});
  const std::string cellarInstance = "127.0.0.1:" + std::to_string(cellar);

  // Both nodes scraped for a while, the unplugged thermometer failed, the broker taken.
  ASSERT_TRUE(WaitUntil([&] {
    const json up = Data("sum(up{job=\"kelvix\"}) == 2 and sum(kelvix_mqtt_connected) == 2 and "
                         "count(kelvix_temperature_celsius offset 5s) > 0 and sum(kelvix_sensor_failed) >= 2");
    return up.is_array() && !up.empty();
  }, 60.0)) << PrometheusLog();

  // Every expression, every node: data.
  for (const Query& q : queries) {
    const std::string expr = Filled(q.expr, ".*");
    const json data = Data(expr);
    EXPECT_TRUE(data.is_array() && !data.empty()) << q.where << ": " << expr << " returned " << data.dump();
  }
  // One node chosen: its data and no other node's (the node variable's values are the
  // instances; a panel's query keeps to the one chosen).
  const json instances = Data("label_values(kelvix_polling, instance)");
  EXPECT_THAT(instances.get<std::vector<std::string>>(),
              ::testing::UnorderedElementsAre("127.0.0.1:" + std::to_string(boiler), cellarInstance));
  for (const Query& q : queries) {
    if (q.expr.find("$node") == std::string::npos || q.expr.find("voltage") != std::string::npos) continue;
    const json data = Data(Filled(q.expr, cellarInstance));
    ASSERT_TRUE(data.is_array() && !data.empty()) << q.where;
    for (const json& series : data) EXPECT_EQ(series["metric"]["instance"], cellarInstance) << q.where;
  }
  // The list marks the unplugged thermometer as failed, and it has no temperature.
  const json state = Data(Filled(queries[3].expr, cellarInstance));
  ASSERT_EQ(queries[3].where, "Sensors / State");
  std::map<std::string, std::string> failed;
  for (const json& series : state) failed[series["metric"]["rom"]] = series["value"][1];
  EXPECT_EQ(failed, (std::map<std::string, std::string>{{plugged, "0"}, {unplugged, "1"}}))
      << state.dump();

  // The rules: loaded, and each evaluated without error.
  json groups;
  ASSERT_TRUE(WaitUntil([&] {
    groups = Api("/api/v1/rules")["data"]["groups"];
    if (!groups.is_array() || groups.size() != 1) return false;
    for (const json& rule : groups[0]["rules"])
      if (rule.value("health", "") != "ok") return false;
    return true;
  }, 20.0)) << groups.dump() << PrometheusLog();
  std::set<std::string> names;
  for (const json& rule : groups[0]["rules"]) names.insert(rule["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"KelvixSensorFailing", "KelvixSensorNoGoodReading", "KelvixLineNoisy",
                                          "KelvixBrokerLost", "KelvixPollingStopped", "KelvixDown"}));
}
#endif

}  // namespace
}  // namespace kelvix
