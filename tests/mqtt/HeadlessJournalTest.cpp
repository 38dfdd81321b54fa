// What an operator reads in the journal of `kelvix --headless`, line by line: a broker URL
// with a password in it is refused without showing the password, and a thermometer
// unplugged for a few cycles is told once as it fails and once as it reads again.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Broker.h"

namespace kelvix {
namespace {

#ifdef KELVIX_PROGRAM
using testing::FileText;

TEST(HeadlessJournal, PasswordInTheUrlAndAFailingSensorAreToldOnceEach) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelvix-journal-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Group method, a cycle every second, 3 retries; the second thermometer is off the bus
  // from 4 s to 9 s after the start.
  std::ofstream(dir / "set1.txt") << "1,750,1,3,0,0,0";
  std::ofstream(dir / "net.json")
      << R"({"devices": [{"family": "28", "serial": "000000000001", "temperature": 21.5},)"
      << R"({"family": "28", "serial": "000000000002", "temperature": 19, "unplug": [{"at": 4, "for": 5}]}]})";
  const std::string password = "Secret-pw-77";
  const std::string url = "mqtt://kelvix:" + password + "@127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  std::vector<std::string> args{KELVIX_PROGRAM, "--headless", "--data-dir", dir.string(),
                                "--adapter", "sim:" + (dir / "net.json").string(), "--mqtt", url};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string errPath = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, KELVIX_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const bool back = testing::WaitUntil([&] { return FileText(errPath).find("reads again") != std::string::npos; }, 40.0);
  ::kill(pid, SIGTERM);
  int status = -1;
  if (!testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20.0)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::string err = FileText(errPath);
  ASSERT_TRUE(back) << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;

  // Every line: a timestamp, then what the operator reads.
  std::vector<std::string> lines;
  std::istringstream in(err);
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d kelvix: (.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
    lines.push_back(m[1]);
  }
  const std::string shown = "mqtt://kelvix:***@127.0.0.1:" + url.substr(url.rfind(':') + 1);
  const std::vector<std::string> expected{
      "MQTT: bad broker URL \"" + shown +
          "\": only a host and a port may follow the scheme; the user goes in --mqtt-user (use mqtt://HOST[:PORT] or "
          "mqtts://HOST[:PORT]); nothing is published",
      "polling; data folder " + dir.string(),
      "sensor 2802000000000070 (Temp 0) fails: NO ANSWER",
      "sensor 2802000000000070 (Temp 0) reads again after N failed readings",
      "stopped; the bus session is ended",
  };
  ASSERT_EQ(lines.size(), expected.size()) << err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    // The count depends on how many cycles fit in the outage: two to five of about 1.8 s.
    line = std::regex_replace(line, std::regex(R"(after [2-5] failed readings)"), "after N failed readings");
    EXPECT_EQ(line, expected[i]);
  }
  EXPECT_EQ(err.find(password), std::string::npos);
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace kelvix
