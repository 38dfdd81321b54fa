// The data folder as the program meets it before the window: one that cannot be created
// still lets the window open and say why, and one polling program holds a folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/Options.h"
#include "app/Run.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class DataFolder : public ::testing::Test {
 protected:
  fs::path base = fs::temp_directory_path() /
                  ("kelvix-folder-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    fs::remove_all(base);
    fs::create_directories(base);
    InstallWindowHost(&host);
  }
  void TearDown() override {
    InstallWindowHost(nullptr);
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    fs::remove_all(base);
  }
  ScriptedHost host;
};

// A folder that takes no lock file is refused before any polling, whatever the mode: the
// program's one-per-folder promise would be broken silently otherwise.
TEST_F(DataFolder, OneThatCannotBeLockedIsRefusedForPolling) {
  std::ofstream(base / "plain") << "a file, not a folder";
  Options options;
  options.dataDir = (base / "plain" / "kelvix").string();
  options.adapter = "none";
  std::string error;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(PrepareRun(options, error)) << error;
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ClaimDataFolder(error));
  EXPECT_THAT(error, HasSubstr("cannot poll with the data folder " + options.dataDir));
  EXPECT_THAT(error, HasSubstr("kelvix.lock"));
}

// A folder below a plain file cannot be made, whoever runs the program; start-up (what
// --scan and the core see) still says why in the status line.
TEST_F(DataFolder, OneThatCannotBeCreatedIsReportedByStartUp) {
  std::ofstream(base / "plain") << "a file, not a folder";
  Options options;
  options.dataDir = (base / "plain" / "kelvix").string();
  options.adapter = "sim";
  std::string error;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(PrepareRun(options, error)) << error;
  StartUp();
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(FMain.Shown);
  EXPECT_THAT(FMain.Label6.Caption, HasSubstr("cannot create the data folder " + options.dataDir));
  EXPECT_THAT(told, HasSubstr("cannot create the data folder"));
  EXPECT_GT(FMain.TreeView1.Count(), 1) << "the network is still discovered and shown";
}

// A second polling program on the same folder is refused before any window, naming the
// process that holds it; the first one's files are untouched. Once the first is gone,
// the folder is free again.
TEST_F(DataFolder, OnePollingProgramPerFolder) {
  Options options;
  options.dataDir = base.string();
  options.adapter = "none";
  std::string error;
  ASSERT_TRUE(PrepareRun(options, error)) << error;
  ASSERT_TRUE(ClaimDataFolder(error)) << error;

  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    std::string refusal;
    const bool claimed = ClaimDataFolder(refusal);
    const bool namesUs = refusal.find("process " + std::to_string(::getppid())) != std::string::npos &&
                         refusal.find(base.string()) != std::string::npos;
    ::_exit(!claimed && namesUs ? 0 : 1);
  }
  int status = 0;
  ::waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream lock(base / kLockFile);
  long holder = 0;
  lock >> holder;
  EXPECT_EQ(holder, static_cast<long>(::getpid()));

  // The holder ends (here: a child that claims a second folder and exits).
  const fs::path other = base / "other";
  fs::create_directories(other);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    SetDataFolder(other.string());
    std::string e;
    ::_exit(ClaimDataFolder(e) ? 0 : 1);
  }
  ::waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SetDataFolder(other.string());
  EXPECT_TRUE(ClaimDataFolder(error)) << error;
}

}  // namespace
}  // namespace kelvix
