// A history that cannot be written never stops the polling: the problem is reported once
// and the logs go on; a file that is not Kelvix's own, or is damaged, is never written to;
// a killed program leaves whole transactions only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "HistoryKit.h"
#include "history/HistoryDb.h"

namespace kelvix::testing {
namespace {

// The battery row logs four fields and the kitchen one, so each cycle records five readings. The
// last test counts on that.
const std::string kKitchen = Rom(0x28, 1);
const std::string kBattery = Rom(0x26, 4);

// The roll-up of the kitchen's temperature in the hour starting at this time, whichever
// tier holds it: "count|failures|min|mean|max".
Rows ReadRollup(const std::string& path, std::int64_t time) {
  Rows rows;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // The summary may hold an hour as one row or as several finer ones. Counts and failures are
  // summed, and the mean is weighted by count. HAVING COUNT(*) > 0 gives no row for an empty hour
  // instead of one row of NULLs, so the caller's size check catches it.
  const std::string sql =
      "SELECT SUM(count), SUM(failures), MIN(min), SUM(mean * count) / SUM(count), MAX(max) FROM summary"
      " WHERE rom = '" + kKitchen + "' AND field = 'temperature' AND time >= " + std::to_string(time) +
      " AND time < " + std::to_string(time + 3600) + " HAVING COUNT(*) > 0";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    char text[128];
    // The expected text in the roll-up test is printed with the same format, so the comparison is
    // of text at six decimals.
    std::snprintf(text, sizeof text, "%d|%d|%.6f|%.6f|%.6f", sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1),
                  sqlite3_column_double(stmt, 2), sqlite3_column_double(stmt, 3), sqlite3_column_double(stmt, 4));
    rows.push_back(text);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

class Faults : public HistoryNetwork {
 protected:
  void SetUp() override {
    HistoryNetwork::SetUp();
    AddRegularRow(kKitchen, "kitchen");
    AddRegularRow(kBattery, "battery");
    // The timer is enabled so that Timer1_Timer runs polling cycles.
    FMain.Timer1.Enabled = true;
  }
  // Polling goes on as without history: the regular log holds the new readings.
  void ExpectPollingGoesOn() {
    // The log is removed first, so a "21.5," found afterwards was written by these ticks.
    std::filesystem::remove(PathOf("log1.txt"));
    TickFor(32.0);
    EXPECT_NE(ReadFile("log1.txt").find("21.5,"), std::string::npos);
    EXPECT_EQ(FMain.Label6.Caption, "");
  }
};

TEST_F(Faults, AFileThatIsNotKelvixsOwnIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"a text file", [](const std::string& p) { std::ofstream(p) << "readings,of,another,program\n1,2,3,4\n"; },
       "not a readable database"},
      {"another program's database", [](const std::string& p) { Sql(p, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"); },
       "not a Kelvix history file"},
      {"a newer Kelvix's history",
       [](const std::string& p) {
         // The file carries this application id with a higher user_version than the program
         // writes.
         Sql(p, "PRAGMA application_id=" + std::to_string(0x4B4C5658) + "; PRAGMA user_version=7; CREATE TABLE t(x);");
       },
       "newer Kelvix"},
  };
  // Each case expects one notice naming the path and its reason, polling going on, the file's
  // bytes unchanged and no -wal file beside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DbPath());
    c.make(DbPath());
    const std::string before = ReadFile("history.db");
    EXPECT_FALSE(history::StartHistory(90));
    const auto notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(DbPath()), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(c.reason), std::string::npos) << notices[0];
    ExpectPollingGoesOn();
    EXPECT_EQ(ReadFile("history.db"), before);
    EXPECT_FALSE(std::filesystem::exists(DbPath() + "-wal"));
    // An empty notice list after the ticks shows the problem was reported only once.
    EXPECT_TRUE(TakeNotices().empty());
  }
}

TEST_F(Faults, ADamagedFileIsReportedOnceAndNeverWritten) {
  ASSERT_TRUE(history::StartHistory(90));
  Timer1_Timer();
  // One tick records readings, and closing folds them into the file, so the damage below hits
  // written data.
  history::StopHistory();  // closing folds the log into the file
  ASSERT_FALSE(std::filesystem::exists(DbPath() + "-wal"));
  {
    // Every page after the first (the schema) overwritten.
    std::fstream file(DbPath(), std::ios::in | std::ios::out | std::ios::binary);
    const auto size = std::filesystem::file_size(DbPath());
    ASSERT_GT(size, 4096u);
    // The first 4096 bytes, the page holding the schema, are kept. Everything after them is
    // overwritten.
    file.seekp(4096);
    file << std::string(size - 4096, '\xAB');
  }
  const std::string before = ReadFile("history.db");
  // The return is not checked, since the header still opens. The damage shows at the first write
  // as one "history off" notice, and recording stops.
  history::StartHistory(90);  // the header still reads well
  ExpectPollingGoesOn();
  const auto notices = TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("history off"), std::string::npos) << notices[0];
  EXPECT_FALSE(history::HistoryRecording());
  EXPECT_EQ(ReadFile("history.db"), before);
}

TEST_F(Faults, ALockedFileKeepsTheReadingsUntilItIsFree) {
  ASSERT_TRUE(history::StartHistory(90));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock on the other connection and holds it until the ROLLBACK
  // below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  int cycles = 0;
  AddReadingsListener([&cycles](const FedReadings&) { ++cycles; });
  TickFor(32.0);  // cycles while another program holds the write lock
  ASSERT_GE(cycles, 2);
  const auto notices = TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("history not written"), std::string::npos) << notices[0];
  EXPECT_NE(ReadFile("log1.txt").find("21.5,"), std::string::npos);

  // Once the lock is gone, the readings held during it are written with the later ones. The
  // kitchen has one row for each counted cycle, none lost and none doubled.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  TickFor(16.0);
  const Rows kitchen = ReadRows(DbPath(), "WHERE rom = '" + kKitchen + "'");
  EXPECT_EQ(kitchen.size(), static_cast<std::size_t>(cycles)) << "the cycles of the lock and the one after it";
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(Faults, AFileThatCannotBeCreatedIsReportedOnce) {
  // A folder at the file's path makes creating the database fail.
  std::filesystem::create_directory(DbPath());  // a folder where the file would be
  EXPECT_FALSE(history::StartHistory(90));
  const auto notices = TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(DbPath()), std::string::npos) << notices[0];
  ExpectPollingGoesOn();
  EXPECT_TRUE(TakeNotices().empty());
}

TEST_F(Faults, AReadOnlyFileIsReportedOnce) {
  // The superuser writes the file despite its permission bits, so the test cannot hold for it.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes read-only files";
  ASSERT_TRUE(history::StartHistory(90));
  Timer1_Timer();
  history::StopHistory();
  std::filesystem::permissions(DbPath(), std::filesystem::perms::owner_read);
  history::StartHistory(90);
  const std::string before = ReadFile("history.db");
  ExpectPollingGoesOn();
  const auto notices = TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(DbPath()), std::string::npos) << notices[0];
  EXPECT_EQ(ReadFile("history.db"), before);
}

TEST_F(Faults, OldReadingsAreRolledUpAnIntervalAStepAndRecentOnesKept) {
  // One day of raw readings is kept. first is two days back, rounded down to the hour. The 1200
  // readings 15 s apart fill five hours of 240 each. Values run 20.0 to 20.6 by i % 7, and every i
  // divisible by 13 is an "Err" row with no value.
  ASSERT_TRUE(history::StartHistory(1));
  const std::int64_t now = UtcSecondsOfDay(DayNumberNow());
  // Two days old: five hours of readings every 15 s, values 20.0 to 20.6 in turn, every
  // 13th a failure.
  const std::int64_t first = (now - 2 * 86400) / 3600 * 3600;
  std::string insert = "BEGIN;";
  for (int i = 0; i < 1200; ++i)
    insert += "INSERT INTO reading VALUES(" + std::to_string(first + 15 * i) + ",1,'" + kKitchen +
              "','kitchen','temperature'," + (i % 13 == 0 ? std::string("NULL,'Err'") : "20." + std::to_string(i % 7) + ",NULL") + ");";
  for (int i = 0; i < 10; ++i)  // half a day old
    insert += "INSERT INTO reading VALUES(" + std::to_string(now - 43200 + i) + ",1,'" + kKitchen +
              "','kitchen','temperature',20,NULL);";
  Sql(DbPath(), insert + "COMMIT;");
  const std::string old = "WHERE time < " + std::to_string(now - 86400);

  Timer1_Timer();
  const auto left = ReadRows(DbPath(), old).size();
  // One tick rolls up one hour, so 240 of the 1200 old rows go.
  EXPECT_EQ(left, 1200u - 240u) << "one cycle's step rolls up one hour";
  // cycles starts at 1 to count the tick just run.
  int cycles = 1;
  AddReadingsListener([&cycles](const FedReadings&) { ++cycles; });
  TickFor(64.0);
  EXPECT_EQ(ReadRows(DbPath(), old).size(), 0u);
  // The ten half-day-old rows stay, and each cycle adds its five readings.
  EXPECT_EQ(ReadRows(DbPath(), "WHERE time >= " + std::to_string(now - 86400)).size(), 10u + 5u * static_cast<std::size_t>(cycles))
      << "the recent rows and each cycle's five readings";
  // Each hour's roll-up against the readings it replaced, counted here from the same rule.
  for (int hour = 0; hour < 5; ++hour) {
    int count = 0, failures = 0;
    double low = 99, high = -99, sum = 0;
    // Worked for hour 0: the failures are i = 0, 13, ..., 234, which is 19 of them. That leaves a
    // count of 221, a minimum of 20.0 and a maximum of 20.6.
    for (int i = 240 * hour; i < 240 * (hour + 1); ++i) {
      if (i % 13 == 0) {
        ++failures;
        continue;
      }
      const double v = 20.0 + (i % 7) / 10.0;
      ++count;
      sum += v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const Rows rolled = ReadRollup(DbPath(), first + 3600 * hour);
    ASSERT_EQ(rolled.size(), 1u) << "hour " << hour;
    char expected[128];
    std::snprintf(expected, sizeof expected, "%d|%d|%.6f|%.6f|%.6f", count, failures, low, sum / count, high);
    EXPECT_EQ(rolled[0], expected) << "hour " << hour;
  }
}

TEST_F(Faults, AKilledProgramLeavesWholeCyclesOnly) {
  FMain.Text2.Text = "0";  // a cycle on every tick
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // The child ticks forever and writes a byte after each finished tick. The parent kills it after
  // 40 bytes, so the kill lands at an arbitrary point in a later cycle.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    history::StartHistory(90);
    for (;;) {
      Timer1_Timer();
      clock_.Advance(kTick);
      const char beat = 1;
      // _exit leaves at once, without running atexit handlers or flushing the child's copies of
      // the parent's streams.
      if (::write(pipe[1], &beat, 1) != 1) ::_exit(1);
    }
  }
  ::close(pipe[1]);
  for (int cycles = 0; cycles < 40;) {
    char beat;
    ASSERT_EQ(::read(pipe[0], &beat, 1), 1);
    ++cycles;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe[0]);
  // WIFSIGNALED shows the child ended by the kill, not by exiting.
  ASSERT_TRUE(WIFSIGNALED(status));

  Sql(DbPath(), "PRAGMA integrity_check");
  // Each cycle is one moment with its five readings: the kitchen's and the battery's four.
  const Rows partial = ReadRows(DbPath(), "WHERE time IN (SELECT time FROM reading GROUP BY time HAVING COUNT(*) <> 5)");
  EXPECT_TRUE(partial.empty()) << partial.front();
  // Each byte was sent after its tick returned, so at least 40 cycles of five rows are in the
  // file.
  EXPECT_GE(ReadRows(DbPath()).size(), 40u * 5u);
  ASSERT_TRUE(history::StartHistory(90)) << "the file opens as Kelvix's own again";
}

}  // namespace
}  // namespace kelvix::testing
