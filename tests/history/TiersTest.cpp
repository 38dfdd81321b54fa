// The history's tiers, raw readings, 5-minute and hourly roll-ups, on a real SQLite file:
// values come back exactly as they were logged, each roll-up holds the minimum, mean and
// maximum of the readings it replaced, the chart's and the export's queries read across
// the tiers' boundaries, and files of both older schemas (made here with plain SQL) are
// converted in place, in steps, with nothing lost or doubled, even when killed half-way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HistoryKit.h"
#include "history/ChartLayout.h"
#include "history/HistoryDb.h"

namespace kelvix::testing {
namespace {

// 2026-12-13 10:00:00 UTC, a whole hour.
constexpr std::int64_t kTen = 1797156000;
const char* const kRom = "28000000000001B4";
const char* const kBattery = "260000000000046A";

std::int64_t Scalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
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

// A value to its last bit.
std::string Exact(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string Line(const history::Row& r) {
  return std::to_string(r.time) + "|" + std::to_string(r.list) + "|" + r.rom + "|" + r.name + "|" + r.field + "|" +
         (r.value ? Exact(*r.value) : "-") + "|" + r.mark;
}

std::vector<std::string> Export(history::HistoryDb& db, std::int64_t from = 0, std::int64_t to = kTen + 86400) {
  std::vector<std::string> seen;
  db.ForEach(from, to, "", [&](const history::Row& r) { seen.push_back(Line(r)); });
  std::sort(seen.begin(), seen.end());
  return seen;
}

// The second schema, as it made its files: values as REAL, one hourly roll-up.
constexpr const char* kSecondSchema =
    "PRAGMA application_id = 1263294040; PRAGMA user_version = 2; PRAGMA page_size = 1024; PRAGMA journal_mode = WAL;"
    "CREATE TABLE series(id INTEGER PRIMARY KEY, rom TEXT NOT NULL, list INTEGER NOT NULL, name TEXT NOT NULL,"
    " field TEXT NOT NULL, UNIQUE(rom, field, list, name));"
    "CREATE TABLE raw(series INTEGER NOT NULL, time INTEGER NOT NULL, value REAL, PRIMARY KEY(series, time)) WITHOUT ROWID;"
    "CREATE TABLE recent(series INTEGER NOT NULL, time INTEGER NOT NULL, value REAL);"
    "CREATE TABLE rollup(series INTEGER NOT NULL, time INTEGER NOT NULL, count INTEGER NOT NULL,"
    " failures INTEGER NOT NULL, min REAL, mean REAL, max REAL, PRIMARY KEY(series, time)) WITHOUT ROWID;"
    "CREATE VIEW sample AS SELECT series, time, value FROM raw UNION ALL SELECT series, time, value FROM recent;"
    "CREATE TABLE device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);"
    "CREATE VIEW reading AS SELECT time, s.list AS list, s.rom AS rom, s.name AS name, s.field AS field,"
    " CASE WHEN typeof(value) IN ('real', 'integer') THEN value END AS value,"
    " CASE WHEN typeof(value) IN ('real', 'integer') THEN NULL ELSE value END AS mark"
    " FROM sample JOIN series s ON s.id = sample.series;";

// The first schema, as it made its files: a text row per value and two indexes.
constexpr const char* kFirstSchema =
    "PRAGMA application_id = 1263294040; PRAGMA user_version = 1;"
    "CREATE TABLE reading(time INTEGER NOT NULL, list INTEGER NOT NULL, rom TEXT NOT NULL, name TEXT NOT NULL,"
    " field TEXT NOT NULL, value REAL, mark TEXT);"
    "CREATE INDEX reading_rom_time ON reading(rom, time, field, value);"
    "CREATE INDEX reading_time ON reading(time);"
    "CREATE TABLE device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);";

// A file of the second schema and the export lines its rows stand for, both made here.
struct SecondSchemaFile {
  std::string sql = std::string(kSecondSchema) + "BEGIN;";
  std::vector<std::string> expected;
  std::map<std::string, int> ids;
  int Series(const std::string& rom, int list, const std::string& name, const std::string& field) {
    const std::string key = rom + std::to_string(list) + name + field;
    if (!ids.count(key)) {
      const int id = static_cast<int>(ids.size()) + 1;
      ids[key] = id;
      sql += "INSERT INTO series VALUES(" + std::to_string(id) + ",'" + rom + "'," + std::to_string(list) + ",'" + name +
             "','" + field + "');";
    }
    return ids[key];
  }
  void Reading(const char* table, std::int64_t t, const std::string& rom, const std::string& name, const std::string& field,
               const std::string& value) {
    const int id = Series(rom, 1, name, field);
    const bool mark = !value.empty() && std::isalpha(static_cast<unsigned char>(value[0]));
    sql += std::string("INSERT INTO ") + table + " VALUES(" + std::to_string(id) + "," + std::to_string(t) + "," +
           (mark ? "'" + value + "'" : value) + ");";
    expected.push_back(std::to_string(t) + "|1|" + rom + "|" + name + "|" + field + "|" +
                       (mark ? "-|" + value : Exact(std::strtod(value.c_str(), nullptr)) + "|"));
  }
  void Hour(std::int64_t t, const std::string& rom, const std::string& name, const std::string& field, int count,
            int failures, double min, double mean, double max) {
    const int id = Series(rom, 1, name, field);
    sql += "INSERT INTO rollup VALUES(" + std::to_string(id) + "," + std::to_string(t) + "," + std::to_string(count) + "," +
           std::to_string(failures) + "," + Exact(min) + "," + Exact(mean) + "," + Exact(max) + ");";
    const std::string head = std::to_string(t) + "|1|" + rom + "|" + name + "|" + field + "|";
    expected.push_back(head + Exact(min) + "|min");
    expected.push_back(head + Exact(mean) + "|mean");
    expected.push_back(head + Exact(max) + "|max");
    if (failures > 0) expected.push_back(head + "-|failures " + std::to_string(failures));
  }
  void Write(const std::string& path) {
    Sql(path, sql + "COMMIT;");
    std::sort(expected.begin(), expected.end());
  }
};

class Tiers : public HistoryNetwork {
 protected:
  std::string Path() { return DbPath(); }
};

TEST_F(Tiers, ValuesComeBackExactlyAsLoggedAndWholeUnitsAreStoredAsIntegers) {
  // Texts as the logs write them (15 significant digits): a DS18B20 in 1/16 °C, a DS18S20
  // in 1/2 °C, a DS2438 in 1/32 °C, 10 mV and current register counts of 0.2441; and
  // numbers that are no whole number of those units, which must come back all the same.
  struct Case {
    const char* rom;
    const char* field;
    const char* text;
    bool whole;
  } cases[] = {
      {kRom, "temperature", "21.5625", true},   {kRom, "temperature", "-10.0625", true},
      {kRom, "temperature", "125", true},       {kRom, "temperature", "-55", true},
      {kRom, "temperature", "0", true},         {kRom, "temperature", "85", true},
      {kRom, "temperature", "21.3", false},     {kRom, "temperature", "1e+300", false},
      {"1000000000000002", "temperature", "-0.5", true},
      {kBattery, "temperature", "24.28125", true}, {kBattery, "temperature", "-40.96875", true},
      {kBattery, "vdd", "4.98", true},          {kBattery, "vdd", "10.23", true},
      {kBattery, "vad", "0.01", true},          {kBattery, "vad", "2.31", true},
      {kBattery, "current", "2.441", true},     {kBattery, "current", "-0.2441", true},
      {kBattery, "current", "249.7143", true},  {kBattery, "current", "-249.9584", true},
      {kBattery, "current", "0.7323", true},    {kBattery, "current", "1.5", false},
      {kBattery, "vdd", "4.985", false},
  };
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  std::vector<history::Row> rows;
  std::int64_t t = kTen;
  for (const Case& c : cases)
    rows.push_back({t++, 1, c.rom, "row", c.field, std::strtod(c.text, nullptr), ""});
  db.Record(rows);
  t = kTen;
  for (const Case& c : cases) {
    const std::string at = " WHERE time = " + std::to_string(t++);
    const Rows read = ReadRows(Path(), at);
    ASSERT_EQ(read.size(), 1u) << c.text;
    // ReadRows prints 15 significant digits, as the export does: the logged text again.
    EXPECT_EQ(read[0], std::to_string(t - 1) + "|1|" + c.rom + "|row|" + c.field + "|" + c.text + "|-");
    EXPECT_EQ(Scalar(Path(), "SELECT value = " + Exact(std::strtod(c.text, nullptr)) + " FROM reading" + at), 1) << c.text;
    EXPECT_EQ(Scalar(Path(), "SELECT typeof(value) = 'integer' FROM recent" + at), c.whole ? 1 : 0) << c.text;
  }
}

TEST_F(Tiers, RollUpsHoldTheMinimumMeanAndMaximumOfTheReadingsTheyReplace) {
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  // Three hours every 15 s from an independent rule; a failure and a "Parasit" in the
  // first hour, a value that is no whole number of 1/16 °C in the second.
  auto valueAt = [](int i) { return i == 300 ? 21.3 : 18.0 + (i * 37 % 100) / 16.0; };
  auto markAt = [](int i) { return i == 100 ? "Err" : i == 101 ? "Parasit" : ""; };
  std::vector<history::Row> rows;
  for (int i = 0; i < 720; ++i) {
    if (*markAt(i)) {
      rows.push_back({kTen + 15 * i, 1, kRom, "kitchen", "temperature", std::nullopt, markAt(i)});
    } else {
      rows.push_back({kTen + 15 * i, 1, kRom, "kitchen", "temperature", valueAt(i), ""});
    }
  }
  db.Record(rows);
  // Raw readings until 12:30 (the third hour stays raw), 5-minute ones until 11:00.
  history::HistoryDb::Cutoffs cutoffs;
  cutoffs.raw = kTen + 9000;
  cutoffs.fiveMinute = kTen + 3600;
  EXPECT_EQ(db.RollUp(cutoffs), 240) << "a step rolls up one hour of raw readings";
  while (db.RollUp(cutoffs) > 0) {
  }

  // Every interval against the readings it stands for, worked out here.
  struct Expected {
    int count = 0, failures = 0;
    double min = 1e9, max = -1e9, sum = 0;
  };
  auto over = [&](int first, int last) {
    Expected e;
    for (int i = first; i < last; ++i) {
      if (*markAt(i)) {
        ++e.failures;
        continue;
      }
      ++e.count;
      e.sum += valueAt(i);
      e.min = std::min(e.min, valueAt(i));
      e.max = std::max(e.max, valueAt(i));
    }
    return e;
  };
  auto check = [&](std::int64_t time, int span, const Expected& e) {
    const std::string where = " FROM summary WHERE rom = '" + std::string(kRom) + "' AND time = " + std::to_string(time);
    ASSERT_EQ(Scalar(Path(), "SELECT COUNT(*)" + where), 1) << time;
    EXPECT_EQ(Scalar(Path(), "SELECT span" + where), span) << time;
    EXPECT_EQ(Scalar(Path(), "SELECT count" + where), e.count) << time;
    EXPECT_EQ(Scalar(Path(), "SELECT failures" + where), e.failures) << time;
    EXPECT_EQ(Scalar(Path(), "SELECT min = " + Exact(e.min) + where), 1) << time;
    EXPECT_EQ(Scalar(Path(), "SELECT max = " + Exact(e.max) + where), 1) << time;
    EXPECT_EQ(Scalar(Path(), "SELECT abs(mean - " + Exact(e.sum / e.count) + ") < 1e-12" + where), 1) << time;
  };
  check(kTen, 3600, over(0, 240));
  for (int k = 0; k < 12; ++k) check(kTen + 3600 + 300 * k, 300, over(240 + 20 * k, 260 + 20 * k));
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM summary"), 13);
  EXPECT_EQ(ReadRows(Path()).size(), 240u) << "the third hour as it came";

  // The chart: one bucket an hour gives the same figures from each tier.
  const auto buckets = db.Buckets(kRom, "temperature", kTen, kTen + 3 * 3600 - 1, 3600);
  ASSERT_EQ(buckets.size(), 3u);
  for (int hour = 0; hour < 3; ++hour) {
    const Expected e = over(240 * hour, 240 * (hour + 1));
    EXPECT_EQ(buckets[hour].min, e.min) << hour;
    EXPECT_EQ(buckets[hour].max, e.max) << hour;
    EXPECT_EQ(buckets[hour].count, e.count) << hour;
  }
  EXPECT_EQ(buckets[0].firstTime, kTen) << "a rolled-up interval counts at its start";
  EXPECT_EQ(buckets[1].firstTime, kTen + 3600);
  EXPECT_EQ(buckets[1].lastTime, kTen + 3600 + 11 * 300);
  EXPECT_EQ(buckets[2].firstTime, kTen + 7200);
  EXPECT_EQ(db.FailureMoments(kRom, "temperature", kTen, kTen + 3 * 3600, 3600), std::vector<std::int64_t>{kTen});
  // Buckets of ten minutes: the hour is one point and the 5-minute intervals two a bucket,
  // yet the line runs on, since each covers its span (twenty minutes missing break it: below).
  const auto fine = db.Buckets(kRom, "temperature", kTen, kTen + 3 * 3600 - 1, 600);
  EXPECT_EQ(fine[0].end, kTen + 3600);
  EXPECT_EQ(history::LayOutLine(fine, {}).pieces.size(), 1u);

  // The export: the hourly interval, then twelve 5-minute ones, then the raw readings.
  std::vector<history::Row> seen;
  db.ForEach(kTen, kTen + 3 * 3600, kRom, [&](const history::Row& r) { seen.push_back(r); });
  ASSERT_EQ(seen.size(), 4u + 12u * 3u + 240u);
  const Expected first = over(0, 240);
  EXPECT_EQ(seen[0].mark, "min");
  EXPECT_EQ(*seen[0].value, first.min);
  EXPECT_EQ(seen[1].mark, "mean");
  EXPECT_NEAR(*seen[1].value, first.sum / first.count, 1e-12);
  EXPECT_EQ(seen[2].mark, "max");
  EXPECT_EQ(seen[3].mark, "failures 2");
  EXPECT_FALSE(seen[3].value.has_value());
  EXPECT_EQ(seen[4].time, kTen + 3600);
  EXPECT_EQ(seen[4].mark, "min 5min");
  EXPECT_EQ(seen[5].mark, "mean 5min");
  EXPECT_EQ(seen[6].mark, "max 5min");
  EXPECT_EQ(seen[7].time, kTen + 3900);
  EXPECT_EQ(seen[40].time, kTen + 7200);
  EXPECT_EQ(*seen[40].value, valueAt(480));
  EXPECT_EQ(seen[40].mark, "");

  // Hourly intervals past their days go; nothing else does.
  cutoffs.hourly = kTen + 3600;
  EXPECT_EQ(db.RollUp(cutoffs), 1);
  EXPECT_EQ(db.RollUp(cutoffs), 0);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM summary"), 12);

  Sql(Path(), "DELETE FROM five_minute WHERE time BETWEEN " + std::to_string(kTen + 5400) + " AND " +
                  std::to_string(kTen + 6300));
  EXPECT_EQ(history::LayOutLine(db.Buckets(kRom, "temperature", kTen + 3600, kTen + 3 * 3600 - 1, 600), {}).pieces.size(),
            2u);
}

TEST_F(Tiers, ASecondSchemaFileIsConvertedInStepsWithNothingLostOrDoubled) {
  SecondSchemaFile file;
  file.Reading("raw", kTen, kRom, "kitchen", "temperature", "21.5625");
  file.Reading("raw", kTen + 15, kRom, "kitchen", "temperature", "Err");
  file.Reading("raw", kTen + 30, kRom, "kitchen", "temperature", "21.3");
  file.Reading("raw", kTen + 45, kRom, "kitchen", "temperature", "22");
  file.Reading("raw", kTen, kBattery, "boiler, left", "vdd", "4.98");
  file.Reading("raw", kTen, kBattery, "boiler, left", "current", "-0.2441");
  file.Reading("raw", kTen + 15, kBattery, "boiler, left", "current", "2.441");
  file.Reading("raw", kTen, kBattery, "boiler, left", "temperature", "24.28125");
  file.Reading("recent", kTen + 60, kRom, "kitchen", "temperature", "-10.0625");
  file.Reading("recent", kTen + 60, kRom, "kitchen", "temperature", "NO!");  // listed twice
  file.Hour(kTen - 3600, kRom, "kitchen", "temperature", 238, 2, 19.5, 20.123456789012345, 21.0625);
  file.Hour(kTen - 3600, kBattery, "boiler, left", "vdd", 240, 0, 4.9, 4.95, 5.01);
  file.Hour(kTen - 5000, kBattery, "boiler, left", "vdd", 3, 0, 4.9, 4.95, 5.01);  // put in by hand: its time stays
  file.Write(Path());

  {
    history::HistoryDb reader(Path(), history::HistoryDb::Mode::Read);
    EXPECT_EQ(Export(reader), file.expected) << "a file not converted yet reads as it is";
  }
  int steps = 0;
  for (;;) {
    // Each step with a connection of its own, as after a restart.
    history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
    EXPECT_EQ(Export(db), file.expected) << "after " << steps << " steps";
    history::HistoryDb reader(Path(), history::HistoryDb::Mode::Read);  // an export beside the program
    EXPECT_EQ(Export(reader), file.expected) << "after " << steps << " steps";
    if (db.MigrateStep(2) == 0) break;
    ASSERT_LT(++steps, 20);
  }
  EXPECT_GT(steps, 4) << "the conversion went in steps";
  EXPECT_EQ(Scalar(Path(), "PRAGMA user_version"), 3);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'old_%'"), 0);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM reading"), 10);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM raw WHERE typeof(value) = 'integer'"), 6);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM summary WHERE span = 3600"), 3);
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  EXPECT_EQ(Export(db), file.expected);
  EXPECT_FALSE(db.MigrationPending());
}

TEST_F(Tiers, AFirstSchemaFileIsConvertedInStepsWithNothingLost) {
  std::string sql = std::string(kFirstSchema) + "BEGIN;" +
                    "INSERT INTO device VALUES('28000000000001B4', 'kitchen', 1797156030);";
  std::vector<std::string> expected;
  auto add = [&](std::int64_t t, int list, const std::string& rom, const std::string& name, const std::string& field,
                 const std::string& value, const std::string& mark) {
    sql += "INSERT INTO reading VALUES(" + std::to_string(t) + "," + std::to_string(list) + ",'" + rom + "','" + name +
           "','" + field + "'," + (value.empty() ? "NULL" : value) + "," + (mark.empty() ? "NULL" : "'" + mark + "'") +
           ");";
    expected.push_back(std::to_string(t) + "|" + std::to_string(list) + "|" + rom + "|" + name + "|" + field + "|" +
                       (value.empty() ? "-" : Exact(std::strtod(value.c_str(), nullptr))) + "|" + mark);
  };
  add(kTen, 1, kRom, "kitchen", "temperature", "21.5", "");
  add(kTen, 1, kBattery, "boiler, left", "vdd", "4.98", "");
  add(kTen, 1, kBattery, "boiler, left", "current", "-0.2441", "");
  add(kTen + 15, 2, kRom, "kitchen", "temperature", "", "Err");
  add(kTen + 15, 1, kRom, "kitchen", "temperature", "", "Parasit");
  add(kTen + 30, 1, kRom, "kitchen 2", "temperature", "21.5625", "");  // renamed row
  add(kTen + 30, 1, kRom, "kitchen 2", "temperature", "21.5", "");     // listed twice, same moment
  add(kTen + 45, 1, kRom, "kitchen 2", "temperature", "21.33", "");
  Sql(Path(), sql + "COMMIT;");
  std::sort(expected.begin(), expected.end());

  {
    history::HistoryDb reader(Path(), history::HistoryDb::Mode::Read);
    EXPECT_EQ(Export(reader), expected) << "a file not converted yet reads as it is";
  }
  int steps = 0;
  for (;;) {
    history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
    EXPECT_EQ(Export(db), expected) << "after " << steps << " steps";
    history::HistoryDb reader(Path(), history::HistoryDb::Mode::Read);
    EXPECT_EQ(Export(reader), expected) << "after " << steps << " steps";
    EXPECT_EQ(db.Devices().size(), 1u);
    if (db.MigrateStep(3) == 0) break;
    ASSERT_LT(++steps, 20);
  }
  EXPECT_GE(steps, 3);
  EXPECT_EQ(Scalar(Path(), "PRAGMA user_version"), 3);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'old_%' OR name LIKE 'reading_%time'"), 0)
      << "the old table and its indexes are gone";
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM reading"), 8) << "its rows through the view";
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM series"), 5);
}

TEST_F(Tiers, AConversionKilledHalfWayGoesOnWithNothingLostOrDoubled) {
  // A day of one thermometer and a week of hourly roll-ups in the second schema.
  SecondSchemaFile file;
  for (int i = 0; i < 5760; ++i)
    file.Reading("raw", kTen + 15 * i, kRom, "kitchen", "temperature", Exact(15 + (i % 160) * 0.0625));
  for (int h = 0; h < 168; ++h)
    file.Hour(kTen - 3600 * (h + 1), kRom, "kitchen", "temperature", 240, 0, 15.0 + h / 16.0, 16.5, 30.0 - h / 16.0);
  file.Write(Path());

  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
    for (;;) {
      db.MigrateStep(50);
      const char beat = 1;
      if (::write(pipe[1], &beat, 1) != 1) ::_exit(1);
    }
  }
  ::close(pipe[1]);
  for (int steps = 0; steps < 40; ++steps) {
    char beat;
    ASSERT_EQ(::read(pipe[0], &beat, 1), 1);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  Sql(Path(), "PRAGMA integrity_check");
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  EXPECT_TRUE(db.MigrationPending());
  EXPECT_EQ(Export(db, 0, kTen + 86400), file.expected) << "half converted";
  while (db.MigrateStep(500) > 0) {
  }
  EXPECT_EQ(Export(db, 0, kTen + 86400), file.expected);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM raw"), 5760);
}

TEST_F(Tiers, RecordingGoesOnAtOnceWhileASecondSchemaFileIsConverted) {
  const std::string old = "28000000000009AA";  // a sensor of the old file only
  SecondSchemaFile file;
  for (int i = 0; i < 4000; ++i)
    file.Reading("raw", kTen - 86400 + 15 * i, old, "cellar", "temperature", Exact(15 + (i % 160) * 0.0625));
  file.Write(Path());
  AddRegularRow(Rom(0x28, 1), "kitchen");
  FMain.Timer1.Enabled = true;
  int cycles = 0;
  AddReadingsListener([&cycles](const FedReadings&) { ++cycles; });
  ASSERT_TRUE(history::StartHistory(90)) << "the file opens at once, its conversion goes on beside";
  TickFor(60.0);
  history::StopHistory();
  // Every cycle's reading is there: written at its cycle, or at the next one when a
  // conversion step held the file, or when the history stopped.
  const Rows rows = ReadRows(DbPath(), "WHERE rom = '" + Rom(0x28, 1) + "'");
  const std::size_t recorded = rows.size();
  EXPECT_EQ(recorded, static_cast<std::size_t>(cycles));
  EXPECT_GE(recorded, 4u);
  for (const std::string& row : rows) EXPECT_NE(row.find("|21.5|"), std::string::npos) << row;
  {
    // What the conversion's thread did not finish, the next start does.
    history::HistoryDb db(DbPath(), history::HistoryDb::Mode::Write);
    while (db.MigrateStep(1000) > 0) {
    }
  }
  EXPECT_EQ(ReadRows(DbPath(), "WHERE rom = '" + old + "'").size(), 4000u);
  EXPECT_EQ(ReadRows(DbPath(), "WHERE rom = '" + Rom(0x28, 1) + "'").size(), recorded);
  EXPECT_TRUE(TakeNotices().empty());
}

}  // namespace
}  // namespace kelvix::testing
