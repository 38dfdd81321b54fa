// The program itself, headless on a simulated network with --http: its page in Debian's
// chromium (headless), its /metrics scraped by a real Prometheus server, both on loopback,
// set against the result logs the same program writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "web/Http.h"

extern char** environ;

#ifdef KELVIX_PROGRAM
namespace kelvix {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
namespace fs = std::filesystem;

bool WaitUntil(const std::function<bool()>& cond, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string Installed(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
  return "";
}

// A child process with its standard output and error in a file; killed when it goes.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return pid_ > 0; }
  // SIGTERM, then SIGKILL after ten seconds; the exit status, or -1.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = -1;
    if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10.0)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// What the page shows: per list, the rows with their ROM, state and value cells.
struct PageRow {
  std::string rom, state;
  std::vector<std::string> values;
};
std::map<std::string, std::vector<PageRow>> PageRows(const std::string& dom) {
  std::map<std::string, std::vector<PageRow>> lists;
  for (const char* list : {"regular", "special"}) {
    const auto at = dom.find(std::string("<table id=\"") + list + "\"");
    if (at == std::string::npos) continue;
    const std::string table = dom.substr(at, dom.find("</table>", at) - at);
    static const std::regex rowRe("<tr class=\"[a-z]+\" data-rom=\"([0-9A-F]+)\" data-state=\"([a-z]+)\">(.*?)</tr>");
    static const std::regex valRe("<td class=\"val(?: empty)?\">([^<]*)</td>");
    auto& rows = lists[list];
    for (std::sregex_iterator r(table.begin(), table.end(), rowRe), end; r != end; ++r) {
      PageRow row{(*r)[1], (*r)[2], {}};
      const std::string cells = (*r)[3];
      for (std::sregex_iterator v(cells.begin(), cells.end(), valRe); v != end; ++v) row.values.push_back((*v)[1]);
      rows.push_back(row);
    }
  }
  return lists;
}

class WebProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kelvix-web-program-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    port = FreeLoopbackPort();
  }
  void TearDown() override {
    kelvix.reset();
    fs::remove_all(dir);
  }
  std::string Data(const std::string& name) const { return (dir / "data" / name).string(); }
  void Write(const std::string& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  void StartKelvix(const std::string& adapter) {
    kelvix = std::make_unique<Child>(std::vector<std::string>{KELVIX_PROGRAM, "--headless", "--data-dir", (dir / "data").string(),
                                                              "--adapter", adapter, "--http", "127.0.0.1:" + std::to_string(port)},
                                     (dir / "kelvix.txt").string());
    ASSERT_TRUE(kelvix->Started());
    ASSERT_TRUE(WaitUntil([&] { return testing::FileText((dir / "kelvix.txt").string()).find("HTTP: serving") != std::string::npos; }, 30.0))
        << testing::FileText((dir / "kelvix.txt").string());
  }

  // The page after its script has run, as chromium --dump-dom gives it.
  std::string Dom(const std::string& path = "/") {
    const std::string chromium = Installed("chromium");
    const std::string out = (dir / "dom.html").string();
    const std::string command = chromium + " --headless --no-sandbox --disable-gpu --user-data-dir=" + (dir / "chrome").string() +
                                " --virtual-time-budget=8000 --dump-dom http://127.0.0.1:" + std::to_string(port) + path +
                                " > " + out + " 2>/dev/null";
    std::system(command.c_str());
    return testing::FileText(out);
  }

  fs::path dir;
  int port = 0;
  std::unique_ptr<Child> kelvix;
};

// The demo network with both lists, read once (an hour's interval) so the logs stand
// still: the page in chromium shows every value as the logs hold it, and the parasite
// thermometer that the group method cannot read as failed. A screenshot is left beside the
// test program (build/tests/web-page.png).
TEST_F(WebProgram, PageInChromiumEqualsTheLogs) {
  if (Installed("chromium").empty()) GTEST_SKIP() << "chromium is not installed";
  Write(Data("set1.txt"), "1,1000,3600,100,1,1,3600\r\n");
  // The first row named in markup, which the page must show as text.
  std::string lists = testing::kDemoListsFile;
  const auto first = lists.find(",4,Temp 0,2,");
  ASSERT_NE(first, std::string::npos);
  lists.replace(first, 12, ",4,<b onmouseover=x>Temp 0</b>,2,");
  Write(Data("set2.txt"), lists);
  StartKelvix("sim");
  const auto logsFull = [&] {
    const auto regular = testing::LogRows(testing::FileText(Data("log1.txt")));
    const auto special = testing::LogRows(testing::FileText(Data("log2.txt")), false);
    return regular.size() == 4 && special.size() == 2 && !regular[3][0].empty() && !special[1][0].empty() &&
           !special[0][0].empty();
  };
  ASSERT_TRUE(WaitUntil(logsFull, 60.0)) << testing::FileText((dir / "kelvix.txt").string());
  const std::string dom = Dom();
  const auto page = PageRows(dom);
  const std::map<std::string, std::vector<std::vector<std::string>>> logs{
      {"regular", testing::LogRows(testing::FileText(Data("log1.txt")))},
      {"special", testing::LogRows(testing::FileText(Data("log2.txt")), false)}};
  int failed = 0;
  for (const auto& [list, rows] : logs) {
    ASSERT_EQ(page.count(list), 1u) << dom;
    ASSERT_EQ(page.at(list).size(), rows.size()) << list << "\n" << dom;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const PageRow& shown = page.at(list)[i];
      ASSERT_EQ(shown.values.size(), 6u);
      for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(shown.values[k], rows[i][k]) << list << " row " << i << " slot " << k;
      const bool mark = rows[i][0] == "Err" || rows[i][0] == "Parasit" || rows[i][0] == "NO!";
      EXPECT_EQ(shown.state, mark ? "failed" : "ok") << shown.rom;
      failed += mark;
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_THAT(dom, HasSubstr("Интервал опроса спец.датчиков (s)"));
  EXPECT_THAT(dom, HasSubstr("отказ (Parasit)"));
  EXPECT_THAT(dom, HasSubstr("<td class=\"name\">&lt;b onmouseover=x&gt;Temp 0&lt;/b&gt;</td>"));
  EXPECT_THAT(dom, ::testing::Not(HasSubstr("<b onmouseover")));
  // The picture, at a desktop's size with the first thermometer's chart open.
  const std::string picture = fs::read_symlink("/proc/self/exe").parent_path() / "web-page.png";
  std::system((Installed("chromium") + " --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir=" +
               (dir / "chrome").string() + " --virtual-time-budget=8000 --window-size=1100,1000 --screenshot=" + picture +
               " 'http://127.0.0.1:" + std::to_string(port) + "/#chart=28012E1C0A000033' >/dev/null 2>&1").c_str());
  EXPECT_TRUE(fs::exists(picture));
  EXPECT_EQ(WEXITSTATUS(kelvix->Stop()), 0);
}

// A sensor unplugged while the program polls: the log says "Err", and the page, /metrics
// and a Prometheus server scraping the program all say it failed; the other readings
// reach Prometheus as the log holds them.
TEST_F(WebProgram, UnpluggedSensorFailsInPageMetricsAndPrometheus) {
  const std::string prometheus = Installed("prometheus");
  if (prometheus.empty() || Installed("chromium").empty()) GTEST_SKIP() << "prometheus or chromium is not installed";
  // Group method, a cycle every 2 s, autostart on, no lists file: the regular list is the tree.
  Write(Data("set1.txt"), "1,1000,2,100,1,0,0\r\n");
  StartKelvix(std::string("sim:") + KELVIX_SOURCE_DIR + "/tests/web/unplug-network.json");
  const auto errRow = [&]() -> int {
    const auto rows = testing::LogRows(testing::FileText(Data("log1.txt")));
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].empty() && rows[i][0] == "Err") return static_cast<int>(i);
    return -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return errRow() >= 0; }, 60.0)) << testing::FileText(Data("log1.txt"));

  httplib::Client client("127.0.0.1", port);
  auto readings = client.Get("/api/readings");
  ASSERT_TRUE(readings);
  const json data = json::parse(readings->body);
  const std::string failedRom = data["regular"][errRow()]["rom"];
  EXPECT_EQ(data["regular"][errRow()]["state"], "failed");

  auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_THAT(metrics->body, HasSubstr("kelvix_sensor_failed{rom=\"" + failedRom + "\""));
  EXPECT_THAT(metrics->body, ::testing::ContainsRegex("kelvix_sensor_failed\\{rom=\"" + failedRom + "\"[^}]*\\} 1"));

  const auto page = PageRows(Dom());
  bool shownFailed = false;
  for (const PageRow& row : page.at("regular")) shownFailed = shownFailed || (row.rom == failedRom && row.state == "failed");
  EXPECT_TRUE(shownFailed) << failedRom;

  // A Prometheus server of its own on loopback, scraping every second.
  const int promPort = FreeLoopbackPort();
  Write((dir / "prometheus.yml").string(), "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
                                           "  - job_name: kelvix\n    static_configs:\n      - targets: ['127.0.0.1:" +
                                               std::to_string(port) + "']\n");
  Child server({prometheus, "--config.file=" + (dir / "prometheus.yml").string(), "--storage.tsdb.path=" + (dir / "tsdb").string(),
                "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
               (dir / "prometheus.txt").string());
  ASSERT_TRUE(server.Started());
  httplib::Client prom("127.0.0.1", promPort);
  const auto query = [&](const std::string& q) {
    auto res = prom.Get(("/api/v1/query?query=" + httplib::detail::encode_query_param(q)).c_str());
    if (!res || res->status != 200) return json();
    return json::parse(res->body, nullptr, false);
  };
  json failed;
  ASSERT_TRUE(WaitUntil([&] {
    failed = query("kelvix_sensor_failed == 1");
    return failed.is_object() && failed["data"]["result"].size() == 1;
  }, 60.0)) << testing::FileText((dir / "prometheus.txt").string());
  EXPECT_EQ(failed["data"]["result"][0]["metric"]["rom"], failedRom);
  // The temperatures Prometheus holds equal the log's, row by row (the network's values
  // are steady, so every cycle logs the same).
  const json temperatures = query("kelvix_temperature_celsius");
  const auto rows = testing::LogRows(testing::FileText(Data("log1.txt")));
  int compared = 0;
  for (const json& sample : temperatures["data"]["result"]) {
    const std::string rom = sample["metric"]["rom"];
    for (std::size_t i = 0; i < data["regular"].size(); ++i) {
      if (data["regular"][i]["rom"] != rom) continue;
      EXPECT_EQ(std::stod(sample["value"][1].get<std::string>()), std::stod(rows[i][0])) << rom;
      ++compared;
    }
  }
  EXPECT_EQ(compared, static_cast<int>(rows.size()) - 1) << temperatures.dump();
}

}  // namespace
}  // namespace kelvix
#endif
