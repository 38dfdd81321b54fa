// The write-ahead log while Kelvix runs: the history's own threads (the recorder on the
// readings feed, the checkpoint thread with its connection) over a virtual day of 100
// thermometers read every 15 s. The log file stays a few MB however long the run, an
// outside reader finds every reading in the file, and when the readings pause the log
// goes back to nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "feed/ReadingsFeed.h"
#include "history/History.h"
#include "lists/Files.h"
#include "network/StartUp.h"

namespace kelvix::testing {
namespace {

constexpr int kDevices = 100;
constexpr int kPeriod = 15;
constexpr int kCyclesPerHour = 3600 / kPeriod;

std::string RomOf(int device) {
  char rom[17];
  std::snprintf(rom, sizeof rom, "28%012X00", 0x1000 + device);
  return rom;
}

std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// A number from SQL on a read-only connection of its own, as another program reads the file.
std::int64_t OutsideCount(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ResetSharedState();
    RemoveAllReadingsListeners();
    TakeNotices();
    InstallClock(&clock_);
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvix-log-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetDataFolder(folder_.string());
    // The regular list of 100 thermometers, each with a reading, as after a cycle.
    MinMod.RegularCount = kDevices;
    for (int d = 0; d < kDevices; ++d) {
      MinMod.RegularTable[0][d] = "Temp " + std::to_string(d);
      MinMod.RegularTable[2][d] = RomOf(d);
    }
  }
  void TearDown() override {
    history::StopHistory();
    history::SetLogUpkeep({});
    RemoveAllReadingsListeners();
    InstallClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // One cycle 15 s after the last, its readings through the feed as the polling hands them on.
  void Cycle() {
    clock_.Advance(kPeriod);
    ++cycles_;
    for (int d = 0; d < kDevices; ++d)
      MinMod.RegularTable[5][d] = std::to_string(15 + (cycles_ + d * 7) % 160 / 16) + ".0625";
    FeedRegularReadings();
  }

  std::string Db() const { return (folder_ / "history.db").string(); }
  std::string Wal() const { return Db() + "-wal"; }

  VirtualClock clock_{LocalTime{46000, 0}};
  std::filesystem::path folder_;
  int cycles_ = 0;
};

TEST_F(Log, StaysAFewMegabytesOverADayAndAnOutsideReaderSeesEveryReading) {
  ASSERT_TRUE(history::StartHistory(history::Retention{}));
  std::int64_t longest = 0;
  for (int hour = 0; hour < 24; ++hour) {
    for (int c = 0; c < kCyclesPerHour; ++c) {
      Cycle();
      // The real program's next cycle comes 15 s later: the checkpoint asked for after
      // this commit has long run by then.
      history::SettleHistoryLog();
      longest = std::max(longest, FileSize(Wal()));
    }
    // Another program opening the file meanwhile reads every reading recorded so far.
    EXPECT_EQ(OutsideCount(Db(), "SELECT COUNT(*) FROM reading"), static_cast<std::int64_t>(cycles_) * kDevices)
        << "after hour " << hour + 1;
  }
  EXPECT_TRUE(TakeNotices().empty());
  std::printf("[          ] the log file at most %.2f MB over the day; the file %.1f MB\n", longest / 1e6,
              FileSize(Db()) / 1e6);
  // Without checkpoints the log of a day is some 50 MB; the checkpoints keep it near the
  // length that asks for one (1 MiB) and the longest commit, the hourly move of `recent`.
  EXPECT_GT(longest, 0);
  EXPECT_LT(longest, 4'000'000);
  // Most of it is in the file itself, not only in the log.
  EXPECT_GT(FileSize(Db()), 5'000'000);
  // The chart's hourly intervals were made beside the recording, six hours at a time: the
  // last six are not over long enough yet.
  EXPECT_EQ(OutsideCount(Db(), "SELECT COUNT(*) FROM chart_hourly"), 18 * kDevices);
  history::StopHistory();
  // The last connection folds in the rest and takes the log away.
  EXPECT_EQ(FileSize(Wal()), -1);
  EXPECT_EQ(OutsideCount(Db(), "SELECT COUNT(*) FROM reading"), static_cast<std::int64_t>(cycles_) * kDevices);
}

TEST_F(Log, GoesBackToNothingWhenTheReadingsPause) {
  history::LogUpkeep upkeep;
  upkeep.quiet = std::chrono::milliseconds(200);
  history::SetLogUpkeep(upkeep);
  ASSERT_TRUE(history::StartHistory(history::Retention{}));
  for (int c = 0; c < 20; ++c) Cycle();
  EXPECT_GT(FileSize(Wal()), 0);
  // The polling stopped: after the quiet while the checkpoint thread folds the log in and
  // truncates it; the program still runs and the file is whole.
  for (int wait = 0; wait < 100 && FileSize(Wal()) != 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(FileSize(Wal()), 0);
  EXPECT_TRUE(history::HistoryRecording());
  EXPECT_EQ(OutsideCount(Db(), "SELECT COUNT(*) FROM reading"), 20 * kDevices);
  // Recording goes on into the log afresh.
  Cycle();
  EXPECT_GT(FileSize(Wal()), 0);
  EXPECT_EQ(OutsideCount(Db(), "SELECT COUNT(*) FROM reading"), 21 * kDevices);
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(Log, AReaderThatHoldsTheFileLetsTheLogGrowOnlyUntilItLetsGo) {
  ASSERT_TRUE(history::StartHistory(history::Retention{}));
  for (int c = 0; c < kCyclesPerHour; ++c) {
    Cycle();
    history::SettleHistoryLog();
  }
  // Another program reads in one long transaction for three hours of cycles: the log
  // cannot start afresh under it, and grows.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Db().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM raw;", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int c = 0; c < 3 * kCyclesPerHour; ++c) {
    Cycle();
    history::SettleHistoryLog();
  }
  const std::int64_t held = FileSize(Wal());
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  // Once it lets go, the next checkpoint takes the whole log and it starts afresh, cut
  // back to at most twice the length that asks for a checkpoint.
  std::int64_t after = 0;
  for (int c = 0; c < kCyclesPerHour; ++c) {
    Cycle();
    history::SettleHistoryLog();
    after = FileSize(Wal());
  }
  std::printf("[          ] the log file %.2f MB while held, %.2f MB an hour after\n", held / 1e6, after / 1e6);
  EXPECT_GT(held, 4'000'000);
  EXPECT_LE(after, 2 * (1 << 20));
  EXPECT_EQ(OutsideCount(Db(), "SELECT COUNT(*) FROM reading"), static_cast<std::int64_t>(cycles_) * kDevices);
  EXPECT_TRUE(TakeNotices().empty());
}

}  // namespace
}  // namespace kelvix::testing
