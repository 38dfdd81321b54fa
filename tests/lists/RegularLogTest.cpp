// The regular log as a reader finds it: the day number line, six fields per row, points
// for decimal commas, and a file that is always complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bus/Clock.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "lists/FileSizeLimit.h"
#include "lists/Files.h"
#include "lists/WriteResult.h"
#include "network/StartUp.h"

using namespace kelvix;
namespace fs = std::filesystem;

namespace {

// Each test writes into its own folder under the temp path and reads time from an installed
// VirtualClock. TearDown uninstalls the clock before it removes the folder.
class RegularLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    folder = fs::temp_directory_path() /
             ("kelvix-regular-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    SetDataFolder(folder.string());
    // Day 46000 plus 43200 of 86400 seconds, which the log writes as 46000.5.
    clock.Set({46000, 12 * 3600.0});  // noon
    InstallClock(&clock);
  }
  void TearDown() override {
    InstallClock(nullptr);
    fs::remove_all(folder);
  }
  std::string Log() const {
    std::ifstream in(folder / "log1.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Fills the six value columns, 5 to 10, of row r.
  void SetRow(int r, std::array<std::string, 6> values) {
    for (int s = 0; s < 6; ++s) MinMod.RegularTable[5 + s][r] = values[s];
  }
  fs::path folder;
  VirtualClock clock;
};

TEST_F(RegularLog, AnEmptyListGivesTheDayNumberOnly) {
  WriteRegularLog();
  EXPECT_EQ(Log(), "46000.5\r\n");
  // At second 0 the day number is written with no fraction.
  clock.Set({46001, 0.0});
  WriteRegularLog();
  EXPECT_EQ(Log(), "46001\r\n");
}

// Six hours give .25, and decimal commas become points. Every field ends with a comma, so six
// fields give six commas, and row 4, past the count, is not written.
TEST_F(RegularLog, OneLineOfSixFieldsPerRowWithPoints) {
  MinMod.RegularCount = 4;
  SetRow(0, {"21,5", "", "", "", "", ""});
  SetRow(1, {"Err", "Err", "Err", "Err", "Err", "Err"});  // a blank row after a cycle
  SetRow(2, {"", "", "", "", "", ""});                    // not reached by a cycle that ended early
  SetRow(3, {"-0,0625", "4,98", "2.44", "-2,441", "", ""});
  SetRow(4, {"beyond", "the", "count", "", "", ""});
  clock.Set({46000, 6 * 3600.0});
  WriteRegularLog();
  EXPECT_EQ(Log(),
            "46000.25\r\n"
            "21.5,,,,,,\r\n"
            "Err,Err,Err,Err,Err,Err,\r\n"
            ",,,,,,\r\n"
            "-0.0625,4.98,2.44,-2.441,,,\r\n");
}

// The second write replaces the first whole, and log1.txt is the only file left in the folder.
TEST_F(RegularLog, ReplacesTheFileWholeAndLeavesNoTemporaryBehind) {
  MinMod.RegularCount = 1;
  SetRow(0, {"25", "", "", "", "", ""});
  WriteRegularLog();
  MinMod.RegularCount = 0;
  WriteRegularLog();
  EXPECT_EQ(Log(), "46000.5\r\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(RegularLog, AFailedWriteLeavesTheLastLogComplete) {
  MinMod.RegularCount = 1;
  SetRow(0, {"25", "", "", "", "", ""});
  WriteRegularLog();
  SetRow(0, {"26", "", "", "", "", ""});
  {
    kelvix::testing::FileSizeLimit limit(4);  // the new log cannot be written whole
    EXPECT_THROW(WriteRegularLog(), Failure);
  }
  // The log from the first write, with its reading of 25, is still complete.
  EXPECT_EQ(Log(), "46000.5\r\n25,,,,,,\r\n");
}

TEST_F(RegularLog, AMissingFolderIsAFailureForTheCaller) {
  SetDataFolder((folder / "missing").string());
  // A data folder that does not exist makes the write throw Failure.
  EXPECT_THROW(WriteRegularLog(), Failure);
}

}  // namespace
