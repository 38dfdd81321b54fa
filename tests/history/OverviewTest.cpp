// The chart's own intervals on a real SQLite file: a chart of buckets of 5 minutes or
// more reads them instead of every raw reading, and gives the same minimum, maximum and
// count a bucket as the raw readings and tiers do; a reading that comes late, and an hour
// rolled up while its intervals are still there, count once. They are made six hours at
// a time.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/History.h"
#include "history/HistoryDb.h"

namespace kelvix::testing {
namespace {

// 2026-12-13 00:00:00 UTC, a whole day.
constexpr std::int64_t kStart = 1797120000;
constexpr int kDays = 3;
constexpr int kPeriod = 60;
const char* const kRom = "28000000000001B4";

// The reading of minute i: a failure now and then, a "Parasit" report, a value that is no
// whole number of 1/16 °C; else whole sixteenths from an independent rule.
std::optional<double> ValueAt(int i) {
  if (i % 997 == 5 || i % 701 == 7) return std::nullopt;
  if (i % 1201 == 3) return 21.3;
  return 15.0 + (i * 37 % 173) / 16.0;
}
const char* MarkAt(int i) { return i % 997 == 5 ? "Err" : "Parasit"; }

class Overview : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvix-overview-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string Path() const { return (folder_ / "history.db").string(); }

  // Three days of one thermometer every minute, an hour a transaction, each hour followed
  // by the roll-up steps the recorder takes: one raw day, then 5-minute intervals for a
  // second, then hourly ones; the chart's intervals made as the hours end.
  void Fill(history::HistoryDb& db) {
    history::Retention retention;
    retention.days = 1;
    retention.fiveMinuteDays = 2;
    retention.hourlyDays = 0;
    for (int hour = 0; hour < kDays * 24; ++hour) {
      std::vector<history::Row> rows;
      for (int m = 0; m < 60; ++m) {
        const int i = hour * 60 + m;
        history::Row row{kStart + static_cast<std::int64_t>(i) * kPeriod, 1, kRom, "kitchen", "temperature",
                         ValueAt(i), ""};
        if (!row.value) row.mark = MarkAt(i);
        rows.push_back(row);
      }
      db.Record(rows);
      now_ = kStart + (hour + 1) * 3600;
      while (db.RollUp(history::CutoffsAt(now_, retention)) > 0) {
      }
    }
  }

  std::int64_t Scalar(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      value = sqlite3_column_int64(stmt, 0);
    else
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }

  // The chart's figures of buckets of `width` from the start, read both ways.
  void ExpectSameBuckets(history::HistoryDb& db, std::int64_t width, const std::string& what) {
    const std::int64_t to = now_ - 1;
    db.UseOverview(false);
    const auto plain = db.Buckets(kRom, "temperature", kStart, to, width);
    const auto plainMarks = db.MarkSpans(kRom, "temperature", kStart, to, width);
    const auto plainFailures = db.FailureMoments(kRom, "temperature", kStart, to, width);
    db.UseOverview(true);
    const auto quick = db.Buckets(kRom, "temperature", kStart, to, width);
    const auto quickMarks = db.MarkSpans(kRom, "temperature", kStart, to, width);
    const auto quickFailures = db.FailureMoments(kRom, "temperature", kStart, to, width);
    ASSERT_EQ(quick.size(), plain.size()) << what;
    int readings = 0;
    for (std::size_t b = 0; b < plain.size(); ++b) {
      EXPECT_EQ(quick[b].min, plain[b].min) << what << " bucket " << b;
      EXPECT_EQ(quick[b].max, plain[b].max) << what << " bucket " << b;
      EXPECT_EQ(quick[b].count, plain[b].count) << what << " bucket " << b;
      // The same bucket: an interval counts at its start, within the bucket of its readings.
      EXPECT_EQ((quick[b].firstTime - kStart) / width, (plain[b].firstTime - kStart) / width)
          << what << " bucket " << b;
      EXPECT_GE(history::EndOf(quick[b]), plain[b].lastTime) << what << " bucket " << b;
      readings += plain[b].count;
    }
    EXPECT_GT(readings, 3500) << what;
    ASSERT_EQ(quickFailures.size(), plainFailures.size()) << what;
    for (std::size_t k = 0; k < plainFailures.size(); ++k)
      EXPECT_EQ((quickFailures[k] - kStart) / width, (plainFailures[k] - kStart) / width) << what << " failure " << k;
    // Marks read raw: each bucket's span of failures and of "Parasit" reports, the same
    // count, from within the interval of its first to within the interval of its last.
    ASSERT_EQ(quickMarks.size(), plainMarks.size()) << what;
    for (std::size_t k = 0; k < plainMarks.size(); ++k) {
      EXPECT_EQ(quickMarks[k].parasite, plainMarks[k].parasite) << what << " mark " << k;
      EXPECT_EQ(quickMarks[k].count, plainMarks[k].count) << what << " mark " << k;
      EXPECT_LE(quickMarks[k].firstTime, plainMarks[k].firstTime) << what << " mark " << k;
      EXPECT_GT(quickMarks[k].firstTime + 3600, plainMarks[k].firstTime) << what << " mark " << k;
      EXPECT_GE(quickMarks[k].lastTime, plainMarks[k].lastTime) << what << " mark " << k;
    }
  }

  std::filesystem::path folder_;
  std::int64_t now_ = kStart;
};

TEST_F(Overview, WideChartsGiveTheFiguresOfTheReadingsTheyStandFor) {
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  Fill(db);
  // Every six hours that ended ten minutes ago or more are in the chart's intervals: the
  // last six are not over that long yet.
  EXPECT_EQ(Scalar("SELECT time FROM chart_until"), now_ - 6 * 3600);
  // 5-minute intervals of the raw day (the tier holds the second day's), hourly ones of
  // the raw and 5-minute days (the tier holds the first day's); those of the hours rolled
  // up since the last six hours were made are still there, until the next six are made.
  const std::string live5 = " FROM chart_five_minute WHERE time > (SELECT MAX(time) FROM five_minute)";
  const std::string liveHourly = " FROM chart_hourly WHERE time > (SELECT MAX(time) FROM hourly)";
  EXPECT_EQ(Scalar("SELECT MIN(time)" + live5), kStart + 2 * 86400);
  EXPECT_EQ(Scalar("SELECT MIN(time)" + liveHourly), kStart + 86400);
  EXPECT_EQ(Scalar("SELECT COUNT(*)" + liveHourly), 2 * 24 - 6);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM chart_hourly"), 2 * 24 - 6 + 5) << "five hours rolled up since";
  EXPECT_EQ(Scalar("SELECT MIN(time) FROM five_minute"), kStart + 86400);
  EXPECT_EQ(Scalar("SELECT MAX(time) FROM hourly"), kStart + 86400 - 3600);
  // The counts of marks of each kind, where the raw readings told them.
  const std::string before = " AND time < (SELECT time FROM chart_until)";
  EXPECT_EQ(Scalar("SELECT SUM(errors)" + live5),
            Scalar("SELECT COUNT(*) FROM sample WHERE mark IN ('Err', 'NO!')" + before));
  EXPECT_EQ(Scalar("SELECT SUM(parasites)" + live5),
            Scalar("SELECT COUNT(*) FROM sample WHERE mark = 'Parasit'" + before));
  EXPECT_GT(Scalar("SELECT SUM(parasites)" + live5), 0);
  EXPECT_GT(Scalar("SELECT SUM(errors)" + live5), 0);

  ExpectSameBuckets(db, 300, "5-minute buckets");
  ExpectSameBuckets(db, 900, "15-minute buckets");
  ExpectSameBuckets(db, 3600, "hourly buckets");
  ExpectSameBuckets(db, 6 * 3600, "6-hour buckets");

  // A reader of its own sees the same.
  history::HistoryDb reader(Path(), history::HistoryDb::Mode::Read);
  ExpectSameBuckets(reader, 3600, "hourly buckets of a reader");
}

TEST_F(Overview, AReadingThatComesLateCountsOnceAndItsHoursAreMadeAgain) {
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  Fill(db);
  const std::int64_t until = Scalar("SELECT time FROM chart_until");
  // A reading of another row name of the device at 02:30 on the third day (the clock was
  // set back, or a row was listed under a second name): the chart counts it at once.
  const std::int64_t late = kStart + 2 * 86400 + 2 * 3600 + 1800;
  db.Record({{late, 1, kRom, "kitchen too", "temperature", 99.0, ""}});
  EXPECT_EQ(Scalar("SELECT time FROM chart_until"), late - 1800);
  ExpectSameBuckets(db, 300, "5-minute buckets with the late reading");
  ExpectSameBuckets(db, 3600, "hourly buckets with the late reading");
  // The steps make its hour and the later ones again, and the mark is back where it was.
  history::Retention retention;
  retention.days = 1;
  retention.fiveMinuteDays = 2;
  int steps = 0;
  while (db.RollUp(history::CutoffsAt(now_, retention)) > 0) ++steps;
  EXPECT_EQ(steps, 3) << "02:00 to 06:00, then two times six hours";
  EXPECT_EQ(Scalar("SELECT time FROM chart_until"), until);
  EXPECT_EQ(Scalar("SELECT MAX(max) FROM chart_hourly"), 99 * 16);
  ExpectSameBuckets(db, 300, "5-minute buckets made again");
  ExpectSameBuckets(db, 3600, "hourly buckets made again");
}

TEST_F(Overview, AnHourRolledUpCountsOnceBeforeAndAfterItsIntervalsGo) {
  {
    history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
    Fill(db);
  }
  // The oldest raw hour goes into the 5-minute tier (here by hand, as a roll-up step or a
  // Kelvix that knew nothing of the chart's intervals does) and its intervals stay.
  const std::string hour = std::to_string(kStart + 2 * 86400);
  const std::string end = std::to_string(kStart + 2 * 86400 + 3600);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         ("INSERT INTO five_minute SELECT series, time - time % 300, SUM(typeof(value) = 'integer'),"
                          " SUM(typeof(value) <> 'integer'), MIN(CASE WHEN typeof(value) = 'integer' THEN value END),"
                          " MAX(CASE WHEN typeof(value) = 'integer' THEN value END),"
                          " SUM(CASE WHEN typeof(value) = 'integer' THEN value END), NULL FROM raw"
                          " WHERE time >= " + hour + " AND time < " + end + " GROUP BY series, time - time % 300;"
                          "DELETE FROM raw WHERE time >= " + hour + " AND time < " + end)
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM chart_five_minute WHERE time >= " + hour + " AND time < " + end), 12);
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM chart_five_minute WHERE time >= " + end), 12 * 17);
  // The queries leave out the intervals of an hour that the tier of their span holds (as
  // they do between a roll-up step and the next six hours made) ...
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  ExpectSameBuckets(db, 300, "5-minute buckets");
  ExpectSameBuckets(db, 3600, "hourly buckets");
  // ... and the next step that makes intervals deletes them.
  history::HistoryDb::Cutoffs cutoffs;
  cutoffs.overview = now_ + history::kOverviewSlack;
  EXPECT_GT(db.RollUp(cutoffs), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM chart_five_minute WHERE time < " + end), 0);
  EXPECT_EQ(Scalar("SELECT time FROM chart_until"), now_);
  ExpectSameBuckets(db, 300, "5-minute buckets after the step");
  ExpectSameBuckets(db, 3600, "hourly buckets after the step");
}

}  // namespace
}  // namespace kelvix::testing
