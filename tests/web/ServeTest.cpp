// The server inside a polling run: the headless loop polls the demo network in virtual
// time while real HTTP clients on loopback read the page's data, the metrics and the
// history, and try what a hostile client would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/Headless.h"
#include "app/HeadlessDemoFixture.h"
#include "app/Notices.h"
#include "bus/Clock.h"
#include "bus/Tmex.h"
#include "history/History.h"
#include "lists/ListWork.h"
#include "sim/Network.h"
#include "ui/DataFolderFixture.h"
#include "ui/FMain.h"
#include "web/Http.h"
#include "web/WebServer.h"

namespace kelvix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Group method, 1000 ms conversion, a regular cycle every 2 s, 100 retries, autostart and
// autoload on, the special list every 5 s.
constexpr const char* kSettings = "1,1000,2,100,1,1,5\r\n";

// Looks for an executable named `name` only in /usr/bin/ and then /usr/local/bin/, not on PATH,
// and returns the first full path that access() reports executable; the empty result is what lets
// a test skip.
std::string Program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
  return "";
}

class Web : public testing::HeadlessDemoTest {
 protected:
  void SetUp() override {
    HeadlessDemoTest::SetUp();
    WriteFile("set1.txt", kSettings);
    WriteFile("set2.txt", testing::kDemoListsFile);
    history::StartHistory(90);
  }
  void TearDown() override {
    server.reset();
    SetNoticesWatcher(nullptr);
    history::StopHistory();
    RemoveAllReadingsListeners();
    HeadlessDemoTest::TearDown();
  }

  // Port 0 in the default listen address lets the system pick a free loopback port, which is read
  // back into `port` for the clients. An ASSERT in this helper returns only from Serve, and its
  // message shows the notices the failed start left.
  void Serve(web::WebOptions options = {}) {
    if (options.listen.empty()) options.listen = "127.0.0.1:0";
    server = std::make_unique<web::ProgramWebServer>(options, nullptr);
    ASSERT_TRUE(server->Running()) << ::testing::PrintToString(TakeNotices());
    port = server->Server().Port();
  }

  // Steps until both logs hold a reading in every row, within bounded virtual time.
  bool StepUntilBothLogsFull(HeadlessRun& run) {
    // Both logs are parsed again before each step, so a run that is already full returns true
    // without stepping; false means Step() failed or 4000 steps passed without both logs filling.
    for (int step = 0; step < 4000; ++step) {
      const auto regular = testing::LogRows(ReadFile("log1.txt"));
      const auto special = testing::LogRows(ReadFile("log2.txt"), false);
      // A list is full only with exactly `count` rows and a non-empty first cell in each; for
      // example, three regular rows, or four with one blank first cell, both mean another step.
      auto full = [](const std::vector<std::vector<std::string>>& rows, std::size_t count) {
        if (rows.size() != count) return false;
        for (const auto& row : rows)
          if (row.empty() || row[0].empty()) return false;
        return true;
      };
      if (full(regular, 4) && full(special, 2)) return true;
      if (!run.Step()) return false;
    }
    return false;
  }

  // A fresh client per call, so each request opens its own connection; the result is false when no
  // answer arrives, including after the 10 s read timeout.
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    return client.Get(path.c_str());
  }

  std::unique_ptr<web::ProgramWebServer> server;
  int port = 0;
  std::vector<std::string> printed;
  // HeadlessRun sends its output lines here instead of printing them, and they collect in
  // `printed`.
  HeadlessRun::Print print = [this](const std::string& line) { printed.push_back(line); };
};

// The value of the sample `name{labels...}` whose labels hold `rom` and `field`.
std::optional<double> Sample(const std::string& metrics, const std::string& name, const std::string& rom,
                             const std::string& field = "") {
  // Only a line starting with `name{` matches, so a longer name sharing the prefix does not; the
  // first matching line wins. The value is the text after the last space: for
  // `kelvix_temperature_celsius{rom="28…",field="temperature"} 21.5` it returns 21.5. With `field`
  // empty, any field label is accepted.
  std::istringstream lines(metrics);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + "{", 0) != 0) continue;
    if (line.find("rom=\"" + rom + "\"") == std::string::npos) continue;
    if (!field.empty() && line.find("field=\"" + field + "\"") == std::string::npos) continue;
    return std::strtod(line.substr(line.rfind(' ') + 1).c_str(), nullptr);
  }
  return std::nullopt;
}

// What /api/readings and /metrics say equals what the result logs say, row by row; the
// parasite-powered thermometer that the group method cannot read shows as failed in both.
TEST_F(Web, ReadingsAndMetricsEqualTheLogs) {
  // The server is up before Begin(), so it serves while the polling runs; both endpoints are read
  // only once both logs hold a reading in every row.
  Serve();
  HeadlessRun run(print);
  ASSERT_TRUE(run.Begin());
  ASSERT_TRUE(StepUntilBothLogsFull(run));
  auto readings = Get("/api/readings");
  auto metrics = Get("/metrics");
  ASSERT_TRUE(readings && metrics);
  ASSERT_EQ(readings->status, 200);
  ASSERT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const json data = json::parse(readings->body);
  const std::map<std::string, std::pair<const char*, std::string>> lists{{"regular", {"log1.txt", ""}},
                                                                          {"special", {"log2.txt", ""}}};
  int failedRows = 0;
  for (const auto& [list, files] : lists) {
    // Only the file name of each pair is used; the second argument tells LogRows whether this is
    // the regular list.
    const auto rows = testing::LogRows(ReadFile(files.first), list == "regular");
    ASSERT_EQ(data[list].size(), rows.size()) << list;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const json& row = data[list][i];
      const std::string rom = row["rom"];
      // The first six value slots of each JSON row must equal the log's cells as strings, not
      // merely as numbers.
      for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(row["values"][k], rows[i][k]) << list << " row " << i << " slot " << k;
      // A failed row has no temperature sample at all, and its failure counter in the metrics must
      // equal the JSON row's `failed` count.
      if (rows[i][0] == "Parasit" || rows[i][0] == "Err") {
        ++failedRows;
        EXPECT_EQ(row["state"], "failed");
        EXPECT_EQ(Sample(metrics->body, "kelvix_sensor_failed", rom), 1.0);
        EXPECT_EQ(Sample(metrics->body, "kelvix_temperature_celsius", rom), std::nullopt);
        EXPECT_EQ(Sample(metrics->body, "kelvix_readings_failed_total", rom), row["failed"].get<double>());
        continue;
      }
      EXPECT_EQ(row["state"], "ok") << rom;
      EXPECT_EQ(Sample(metrics->body, "kelvix_sensor_failed", rom), 0.0);
      // The metric must equal the log's text parsed as a double, so any rounding between the page
      // data and the metrics would fail here.
      EXPECT_EQ(Sample(metrics->body, "kelvix_temperature_celsius", rom, "temperature"), std::strtod(rows[i][0].c_str(), nullptr))
          << rom;
      EXPECT_GE(Sample(metrics->body, "kelvix_readings_good_total", rom), 1.0);
      EXPECT_TRUE(Sample(metrics->body, "kelvix_last_good_reading_timestamp_seconds", rom).has_value());
      if (rom.rfind("26", 0) == 0) {
        // A DS2438: VDD and VAD in volts; the current slot is millivolts across the sense
        // resistor (0.2441 mV a step), given in volts.
        EXPECT_EQ(Sample(metrics->body, "kelvix_voltage_volts", rom, "vdd"), std::strtod(rows[i][1].c_str(), nullptr));
        EXPECT_EQ(Sample(metrics->body, "kelvix_voltage_volts", rom, "vad"), std::strtod(rows[i][2].c_str(), nullptr));
        // Compared with a tolerance because of the division: a log value of 0.2441 mV must give
        // 0.0002441 V.
        EXPECT_NEAR(*Sample(metrics->body, "kelvix_sense_voltage_volts", rom, "current"),
                    std::strtod(rows[i][3].c_str(), nullptr) / 1000.0, 1e-12);
      }
    }
  }
  // Exactly one failed row across both lists.
  EXPECT_EQ(failedRows, 1) << "the demo network's parasite thermometer under the group method";
  // The leading and trailing newlines pin a whole line: the name must start a line and the value
  // be exactly 1.
  EXPECT_THAT(metrics->body, HasSubstr("\nkelvix_polling 1\n"));
  EXPECT_THAT(metrics->body, HasSubstr("\nkelvix_regular_cycle_duration_seconds "));
  EXPECT_THAT(metrics->body, HasSubstr("\nkelvix_history_size_bytes "));
  EXPECT_THAT(metrics->body, Not(HasSubstr("kelvix_mqtt_connected")));  // no broker given
  // The status in the page data must be the text shown in the main window's status label.
  EXPECT_EQ(data["status"], FMain.Label6.Caption);
}

// Debian's promtool accepts the exposition, names with quotes and backslashes included.
TEST_F(Web, MetricsPassPromtool) {
  const std::string promtool = Program("promtool");
  // Without promtool the test is skipped rather than failed.
  if (promtool.empty()) GTEST_SKIP() << "promtool (Debian's prometheus package) is not installed";
  Serve();
  HeadlessRun run(print);
  ASSERT_TRUE(run.Begin());
  ASSERT_TRUE(StepUntilBothLogsFull(run));
  // A name with double quotes and a backslash; it reaches the metrics after the list is shown
  // again and one more step is taken.
  MinMod.RegularTable[0][0] = "Boiler \"north\" \\ 1";
  ShowRegularList();
  run.Step();
  auto metrics = Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_THAT(metrics->body, HasSubstr("name=\"Boiler \\\"north\\\" \\\\ 1\""));
  const std::string file = PathOf("metrics.txt");
  WriteFile("metrics.txt", metrics->body);
  const std::string out = PathOf("promtool.txt");
  // The shell does the redirections; the check passes only if promtool exits normally with status
  // 0, so a signal also fails it.
  const int status = std::system((promtool + " check metrics < " + file + " > " + out + " 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile("promtool.txt") << "\n" << metrics->body;
}

// Malformed and hostile requests: each gets its 4xx, or the connection is closed without
// an answer; none changes anything, and the server answers normally afterwards.
TEST_F(Web, HostileRequestsGetTheirStatus) {
  // `h` ends each request with Connection: close, so every raw exchange is one request and one
  // answer.
  Serve();
  HeadlessRun run(print);
  ASSERT_TRUE(run.Begin());
  ASSERT_TRUE(StepUntilBothLogsFull(run));
  const std::string rom = "28012E1C0A000033";
  const std::string unknownRom = "28FFFFFFFFFFFF99";
  const std::string h = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const std::string end = "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;  // 0: closed without an answer
  };
  // A Content-Length of 100000000 is sent without any body: a GET must still get the page and a
  // POST its 405, so the answer cannot wait for that body. The history cases cover each parameter
  // check: 40000000 s is longer than a year of 31536000 s, and the 20-digit number is too long for
  // the server to accept.
  const std::vector<Case> cases{
      {"the page", "GET /" + h + end, 200},
      {"a query on the page", "GET /?x=<script>" + h + end, 200},
      {"parent folders", "GET /../../etc/passwd" + h + end, 404},
      {"encoded parent folders", "GET /%2e%2e/%2e%2e/etc/passwd" + h + end, 404},
      {"a route under a route", "GET /metrics/../api/readings" + h + end, 404},
      {"a file of the build", "GET /CMakeCache.txt" + h + end, 404},
      {"POST", "POST /api/readings" + h + "Content-Length: 2\r\n\r\n{}", 405},
      {"PUT", "PUT /metrics" + h + "Content-Length: 0\r\n" + end, 405},
      {"DELETE", "DELETE /" + h + end, 405},
      {"POST with a body too large", "POST /" + h + "Content-Length: 100000000\r\n" + end, 405},
      {"GET with a body it never reads", "GET /" + h + "Content-Length: 100000000\r\n" + end, 200},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"a request target too long", "GET /" + std::string(20000, 'a') + h + end, 414},
      {"a header line too long", "GET /" + h + "X-Big: " + std::string(100000, 'b') + "\r\n" + end, 400},
      {"history: no parameters", "GET /api/history" + h + end, 400},
      {"history: a ROM that is not one", "GET /api/history?rom=zz&from=0&to=10" + h + end, 400},
      {"history: a ROM in SQL", "GET /api/history?rom=28'%20OR%201=1--&from=0&to=10" + h + end, 400},
      {"history: lower-case ROM", "GET /api/history?rom=28012e1c0a000033&from=0&to=10" + h + end, 400},
      {"history: two ROMs", "GET /api/history?rom=" + rom + "&rom=" + unknownRom + "&from=0&to=10" + h + end, 400},
      {"history: from after to", "GET /api/history?rom=" + rom + "&from=100&to=10" + h + end, 400},
      {"history: a range over a year", "GET /api/history?rom=" + rom + "&from=0&to=40000000" + h + end, 400},
      {"history: a number too long", "GET /api/history?rom=" + rom + "&from=0&to=99999999999999999999" + h + end, 400},
      {"history: not a number", "GET /api/history?rom=" + rom + "&from=yesterday&to=10" + h + end, 400},
      {"history: an unknown parameter", "GET /api/history?rom=" + rom + "&from=0&to=10&limit=1" + h + end, 400},
      {"history: a field the family lacks", "GET /api/history?rom=" + rom + "&from=0&to=10&field=vdd" + h + end, 400},
      {"history: an unknown ROM", "GET /api/history?rom=" + unknownRom + "&from=0&to=10" + h + end, 404},
      {"history: a known ROM", "GET /api/history?rom=" + rom + "&from=0&to=10" + h + end, 200},
  };
  for (const Case& c : cases) {
    std::string answer;
    // On a mismatch the case name and the first 300 characters of the answer are printed.
    EXPECT_EQ(testing::RawStatus(port, c.request, 8.0, &answer), c.status) << c.what << "\n" << answer.substr(0, 300);
  }
  // Thousands of short headers: refused.
  std::string many = "GET /" + h;
  // About 20000 lines of a few bytes each, so the refusal must come from the number of headers,
  // not from any one line's length.
  for (int i = 0; i < 20000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  EXPECT_EQ(testing::RawStatus(port, many + end), 431);
  // Nothing changed, and the server still answers.
  EXPECT_EQ(ReadFile("set1.txt"), kSettings);
  // After every hostile case the settings file is unchanged, and a normal client still gets the
  // page with its Russian heading and the nosniff header.
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("Спец. датчики"));
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
}

// Standard Base64 with the `+/` alphabet and `=` padding. Each three bytes form a 24-bit value
// read as four 6-bit digits; bytes are cast to unsigned char so UTF-8 bytes such as those of Ö are
// not sign-extended.
std::string Base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
                       static_cast<unsigned char>(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
  }
  // A tail of one byte gives two digits and "==", and a tail of two bytes gives three digits and
  // "="; for example "a" (0x61) gives 0x610000, digits 24 and 16, so "YQ==". An empty input gives
  // an empty string.
  if (i + 1 == text.size()) {
    const unsigned v = static_cast<unsigned char>(text[i]) << 16;
    out += std::string{digits[(v >> 18) & 63], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
    out += std::string{digits[(v >> 18) & 63], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// With a login every route asks for it; only the right user and password get in, and the
// password appears in no message.
TEST_F(Web, LoginIsAskedOfEveryRoute) {
  // A non-ASCII password checks that bytes outside ASCII survive, and the file's trailing newline
  // must not become part of it, since the right login is expected to get in.
  const std::string password = "Kor-7-bass-Ölz";
  WriteFile("http-password", password + "\n");
  web::WebOptions options;
  options.user = "operator";
  options.passwordFile = PathOf("http-password");
  Serve(options);
  const std::string h = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string authorization;
    int status;
  };
  const std::vector<Case> cases{
      {"none", "", 401},
      {"the right login", "Basic " + Base64("operator:" + password), 200},
      {"a wrong password", "Basic " + Base64("operator:" + password + "x"), 401},
      {"the password's start", "Basic " + Base64("operator:Kor"), 401},
      {"a wrong user", "Basic " + Base64("admin:" + password), 401},
      {"an empty login", "Basic " + Base64(":"), 401},
      {"not base64", "Basic ***not-base64***", 401},
      {"another scheme", "Bearer " + Base64("operator:" + password), 401},
      {"an endless header", "Basic " + std::string(5000, 'A'), 401},
  };
  // Every route meets every Authorization case, the static script and the history API included.
  for (const char* route : {"/", "/metrics", "/api/readings", "/app.js", "/api/history?rom=28012E1C0A000033&from=0&to=10"}) {
    for (const Case& c : cases) {
      const std::string auth = c.authorization.empty() ? "" : "Authorization: " + c.authorization + "\r\n";
      std::string answer;
      const int status = testing::RawStatus(port, std::string("GET ") + route + h + auth + "\r\n", 8.0, &answer);
      // For the history route the right login is expected to give 404, not 200: the login passes,
      // and the route then answers about the ROM.
      const int expected = c.status == 200 && std::string(route).rfind("/api/history", 0) == 0 ? 404 : c.status;
      EXPECT_EQ(status, expected) << route << ": " << c.what;
      if (status == 401) {
        // Each refusal must carry the Basic challenge so that a browser asks for the login.
        EXPECT_THAT(answer, HasSubstr("WWW-Authenticate: Basic realm=\"Kelvix\""));
      }
    }
  }
  // No notice line from the whole test may contain the password.
  for (const std::string& line : TakeNotices()) EXPECT_THAT(line, Not(HasSubstr(password)));
}

// Bad options are named and nothing is served: the polling goes on without a server.
TEST_F(Web, BadOptionsAreNamed) {
  // A password file holding only a newline, for the "holds no password" case.
  WriteFile("empty-password", "\n");
  struct Case {
    web::WebOptions options;
    const char* reason;
  };
  auto with = [](std::string listen, std::string user, std::string password, std::string cert, std::string key) {
    web::WebOptions o;
    o.listen = std::move(listen);
    o.user = std::move(user);
    o.passwordFile = std::move(password);
    o.certFile = std::move(cert);
    o.keyFile = std::move(key);
    return o;
  };
  const std::vector<Case> cases{
      {with("127.0.0.1:99999", "", "", "", ""), "port"},
      {with("localhost:http", "", "", "", ""), "port"},
      {with("::1:80", "", "", "", ""), "brackets"},
      {with("0", "a", "", "", ""), "go together"},
      {with("0", "a", PathOf("missing"), "", ""), "cannot read the HTTP password file"},
      {with("0", "a", PathOf("empty-password"), "", ""), "holds no password"},
      {with("0", "", "", PathOf("missing"), ""), "go together"},
      {with("0", "", "", PathOf("missing"), PathOf("missing")), "cannot read"},
      {with("0", "", "", PathOf("set1.txt"), PathOf("set1.txt")), "cannot be used"},
      {with("192.0.2.1:8080", "", "", "", ""), "cannot listen"},
  };
  // A fresh WebServer for each case: Start must return false and the error must name the reason.
  for (const Case& c : cases) {
    web::WebServer s;
    std::string error;
    EXPECT_FALSE(s.Start(c.options, "", nullptr, error)) << c.options.listen;
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.options.listen;
  }
}

// All output is discarded and std::system's status returned, so callers compare it with 0 for
// success.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// TLS with a certificate of a test CA: a client that trusts the CA reads the metrics; a
// plain-HTTP client gets nothing.
TEST_F(Web, TlsServesWithTheGivenCertificate) {
  // Unencrypted P-256 keys (-nodes), so neither openssl nor the server asks for a passphrase.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  WriteFile("san.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  ASSERT_EQ(Shell("openssl req -x509 " + key + " -keyout " + PathOf("ca.key") + " -out " + PathOf("ca.crt") +
                " -days 2 -subj /CN=kelvix-test-ca"), 0);
  ASSERT_EQ(Shell("openssl req " + key + " -keyout " + PathOf("server.key") + " -out " + PathOf("server.csr") +
                " -subj /CN=localhost"), 0);
  ASSERT_EQ(Shell("openssl x509 -req -in " + PathOf("server.csr") + " -CA " + PathOf("ca.crt") + " -CAkey " + PathOf("ca.key") +
                " -CAcreateserial -out " + PathOf("server.crt") + " -days 2 -extfile " + PathOf("san.cnf")), 0);
  web::WebOptions options;
  options.certFile = PathOf("server.crt");
  options.keyFile = PathOf("server.key");
  Serve(options);
  // With a certificate and a key the reported URL uses the https scheme and the chosen port.
  EXPECT_EQ(server->Server().Url(), "https://127.0.0.1:" + std::to_string(port) + "/");
  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(PathOf("ca.crt").c_str());
  client.enable_server_certificate_verification(true);
  auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics) << httplib::to_string(metrics.error());
  EXPECT_EQ(metrics->status, 200);
  // No HeadlessRun is begun in this test, and the metric reads 0.
  EXPECT_THAT(metrics->body, HasSubstr("kelvix_polling 0"));
  // Plain HTTP to the TLS port must not get a 200.
  EXPECT_NE(testing::RawStatus(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 6.0), 200);
}

// CPU time of the calling thread only, so work done by the client and server threads is not
// counted; 1 s and 500000000 ns give 1.5.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Many clients for a bounded time while the polling runs: every answer is whole, the
// polling makes as many cycles in the same virtual time as without clients, and idle
// connections that fill every server thread never hold up a step of the polling. The
// polling thread's CPU per cycle with and without clients is printed side by side.
TEST_F(Web, ManyClientsNeverStallPolling) {
  // regularCycles grows by one for each fed reading of the regular list, the bool adding 0 or 1.
  Serve();
  HeadlessRun run(print);
  ASSERT_TRUE(run.Begin());
  int regularCycles = 0;
  AddReadingsListener([&regularCycles](const FedReadings& r) { regularCycles += r.list == FeedList::Regular; });
  // Steps the run until the virtual clock has slept `virtualSeconds` more, then gives the regular
  // cycles, the polling thread's CPU time and the wall time spent. An ASSERT failure returns only
  // from this lambda.
  auto pollFor = [&](double virtualSeconds, int& cycles, double& cpu, double& wall) {
    const double end = clock.slept() + virtualSeconds;
    const int before = regularCycles;
    const double cpu0 = ThreadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    while (clock.slept() < end) ASSERT_TRUE(run.Step());
    cycles = regularCycles - before;
    cpu = ThreadCpuSeconds() - cpu0;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  };
  ASSERT_TRUE(StepUntilBothLogsFull(run));
  int quietCycles = 0, loadCycles = 0;
  double quietCpu = 0, loadCpu = 0, quietWall = 0, loadWall = 0;
  // The quiet span starts once both logs are full, so both spans measure steady polling.
  pollFor(600.0, quietCycles, quietCpu, quietWall);

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> clients;
  // Twelve clients; even ones keep the connection alive and odd ones do not, and each starts at a
  // different path. A failed request, a non-200 status or an empty body counts as wrong.
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(i % 2 == 0);
      client.set_read_timeout(10, 0);
      const char* paths[] = {"/metrics", "/api/readings", "/", "/app.js"};
      for (int n = 0; !stop; ++n) {
        auto res = client.Get(paths[(i + n) % 4]);
        if (res && res->status == 200 && !res->body.empty()) ++answered;
        else ++wrong;
      }
    });
  }
  // The clients run for exactly this 600 s span and are stopped and joined before the idle test
  // starts.
  pollFor(600.0, loadCycles, loadCpu, loadWall);
  stop = true;
  for (std::thread& t : clients) t.join();
  // Idle connections, more than the server threads and their queue: the polling steps on.
  std::vector<int> idle;
  // Forty-eight connections that never send a byte, meant to occupy every server thread and its
  // queue while polling goes on.
  for (int i = 0; i < 48; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    idle.push_back(fd);
  }
  int idleCycles = 0;
  double idleCpu = 0, idleWall = 0;
  // A shorter 20 s span is enough: at least one cycle must finish while the idle sockets stay
  // open.
  pollFor(20.0, idleCycles, idleCpu, idleWall);
  for (int fd : idle) ::close(fd);

  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // Load may change the cycle count by at most one.
  EXPECT_NEAR(loadCycles, quietCycles, 1);  // the spans may cut a cycle differently
  EXPECT_GT(idleCycles, 0);
  // std::max(1, …) keeps the per-cycle CPU figure finite when a span finished no cycle.
  std::printf("[ figures  ] 600 s of virtual polling: no clients %d cycles, %.2f ms CPU of the polling thread a cycle, %.2f s wall;\n"
              "[ figures  ] 12 clients: %d answers, %d cycles, %.2f ms CPU a cycle, %.2f s wall\n",
              quietCycles, 1000.0 * quietCpu / std::max(1, quietCycles), quietWall, answered.load(), loadCycles,
              1000.0 * loadCpu / std::max(1, loadCycles), loadWall);
  // Once the idle clients are gone, a new one is answered.
  auto page = Get("/api/readings");
  // Once the idle sockets are closed, a new request must still be answered.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

}  // namespace
}  // namespace kelvix
