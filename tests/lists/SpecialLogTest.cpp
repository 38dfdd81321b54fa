// The special log: what other programs find in log2.txt after the special pass wrote it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bus/Clock.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/WriteResult.h"
#include "network/StartUp.h"

using namespace kelvix;
namespace fs = std::filesystem;

namespace {

// Each test gets fresh shared state, a point as decimal separator, a virtual clock and an empty
// folder of its own as the data folder.
class SpecialLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    SetDecimalSeparator('.');
    InstallClock(&clock_);
    // The random seed and the test name together keep runs and tests out of each other's folders.
    folder_ = fs::temp_directory_path() /
              ("kelvix-speclog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run with the same seed would change what Log reads and how many
    // entries the folder holds.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SetDataFolder(folder_.string());
  }
  void TearDown() override {
    // The clock is uninstalled first because clock_ dies with the fixture and must not stay
    // installed.
    InstallClock(nullptr);
    SetDecimalSeparator('.');
    fs::remove_all(folder_);
  }

  // Fills special row `row` with the cells of columns 5..13.
  void Row(int row, std::initializer_list<const char*> cells) {
    // Nine cells fill columns 5 to 13; SpecialCount only grows, so Row(2, ...) after Row(0, ...)
    // makes it 3.
    int column = 5;
    for (const char* cell : cells) MinMod.SpecialTable[column++][row] = cell;
    MinMod.SpecialCount = static_cast<std::int16_t>(std::max<int>(MinMod.SpecialCount, row + 1));
  }

  std::string Log() const {
    // Binary mode keeps the "\r\n" line ends; a missing file gives an empty string.
    std::ifstream in(folder_ / "log2.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Day 46000, 15:00:07.5 local time.
  VirtualClock clock_{LocalTime{46000, 15 * 3600.0 + 7.5}};
  fs::path folder_;
};

TEST_F(SpecialLog, LineCarriesValuesConvertTimerAndTodayWithTheRowsTime) {
  struct Case {
    const char* time;
    const char* ninth;
  };
  // 14:30:15 is 52215 s, 0.604340277... of a day; midnight gives the whole day number.
  const Case cases[] = {{"14:30:15", "46000.6043402778"}, {"00:00:00", "46000"}, {"12:00:00", "46000.5"},
                        {"", ""}, {"not a time", ""}, {"25:00:00", ""}};
  // Empty, unreadable or out-of-range times such as 25:00:00 leave the ninth field empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // Decimal commas in the cells come out as points in the log.
    Row(0, {"21,5", "", "", "", "", "", "1", "52215,25", c.time});
    WriteSpecialLog();
    EXPECT_EQ(Log(), std::string("21.5,,,,,,1,52215.25,") + c.ninth + "\r\n");
  }
}

TEST_F(SpecialLog, RowWithoutATimeDoesNotStopTheRowsAfterIt) {
  Row(0, {"-0,0625", "", "", "", "", "", "0", "100", ""});
  Row(1, {"25,5", "4,98", "2,3", "2,441", "", "", "", "", "garbage"});
  Row(2, {"Err", "", "", "", "", "", "1", "86399,99", "23:59:59"});
  WriteSpecialLog();
  EXPECT_EQ(Log(),
            "-0.0625,,,,,,0,100,\r\n"
            "25.5,4.98,2.3,2.441,,,,,\r\n"
            "Err,,,,,,1,86399.99,46000.9999884259\r\n");
}

TEST_F(SpecialLog, DateIsTodaysEvenForAnEveningStampAfterMidnight) {
  // The clock is 10 s into day 46001, yet 23:59:59 still gets that day: 86399 / 86400 gives
  // .9999884259.
  clock_.Set(LocalTime{46001, 10.0});
  Row(0, {"1", "", "", "", "", "", "1", "86399", "23:59:59"});
  WriteSpecialLog();
  EXPECT_EQ(Log(), "1,,,,,,1,86399,46001.9999884259\r\n");
}

TEST_F(SpecialLog, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  {
    std::ofstream old(folder_ / "log2.txt", std::ios::binary);
    old << "an older and much longer content\r\nsecond line\r\nthird line\r\n";
  }
  Row(0, {"7", "", "", "", "", "", "0", "5", "00:00:05"});
  WriteSpecialLog();
  EXPECT_EQ(Log(), "7,,,,,,0,5,46000.0000578704\r\n");
  // A single directory entry means no temporary file was left beside log2.txt.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 1);
}

TEST_F(SpecialLog, MissingFolderFailsToTheCallerAndCreatesNothing) {
  SetDataFolder((folder_ / "absent").string());
  Row(0, {"7", "", "", "", "", "", "0", "5", "00:00:05"});
  // The failure reaches the caller, and no folder is created on the way.
  EXPECT_THROW(WriteSpecialLog(), Failure);
  EXPECT_FALSE(fs::exists(folder_ / "absent"));
}

}  // namespace
