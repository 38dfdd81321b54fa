// The history's two tiers, raw readings and their hourly roll-up, on a real SQLite file:
// a file of the first schema migrated in place with nothing lost, and the chart's and the
// export's queries reading across the boundary between the tiers.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "HistoryKit.h"
#include "history/HistoryDb.h"

namespace kelvix::testing {
namespace {

// 2026-12-13 10:00:00 UTC, a whole hour.
constexpr std::int64_t kTen = 1797156000;
const char* const kRom = "28000000000001B4";

int Scalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

std::string Line(const history::Row& r) {
  char value[64] = "-";
  if (r.value) std::snprintf(value, sizeof value, "%.10g", *r.value);
  return std::to_string(r.time) + "|" + std::to_string(r.list) + "|" + r.rom + "|" + r.name + "|" + r.field + "|" +
         value + "|" + r.mark;
}

class Tiers : public HistoryNetwork {
 protected:
  std::string Path() { return DbPath(); }
};

TEST_F(Tiers, AFirstSchemaFileIsMigratedInPlaceOnceWithNothingLost) {
  // The file as the first schema wrote it, byte for byte the same statements.
  std::string sql =
      "PRAGMA application_id = 1263294040; PRAGMA user_version = 1; BEGIN;"
      "CREATE TABLE reading(time INTEGER NOT NULL, list INTEGER NOT NULL, rom TEXT NOT NULL, name TEXT NOT NULL,"
      " field TEXT NOT NULL, value REAL, mark TEXT);"
      "CREATE INDEX reading_rom_time ON reading(rom, time, field, value);"
      "CREATE INDEX reading_time ON reading(time);"
      "CREATE TABLE device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);"
      "INSERT INTO device VALUES('28000000000001B4', 'kitchen', 1797156030);";
  std::vector<std::string> expected;
  auto add = [&](std::int64_t t, int list, const std::string& rom, const std::string& name, const std::string& field,
                 const std::string& value, const std::string& mark) {
    sql += "INSERT INTO reading VALUES(" + std::to_string(t) + "," + std::to_string(list) + ",'" + rom + "','" + name +
           "','" + field + "'," + (value.empty() ? "NULL" : value) + "," + (mark.empty() ? "NULL" : "'" + mark + "'") +
           ");";
    expected.push_back(std::to_string(t) + "|" + std::to_string(list) + "|" + rom + "|" + name + "|" + field + "|" +
                       (value.empty() ? "-" : value) + "|" + mark);
  };
  add(kTen, 1, kRom, "kitchen", "temperature", "21.5", "");
  add(kTen, 1, "260000000000046A", "boiler, left", "vdd", "4.98", "");
  add(kTen, 1, "260000000000046A", "boiler, left", "current", "-0.2441", "");
  add(kTen + 15, 2, kRom, "kitchen", "temperature", "", "Err");
  add(kTen + 15, 1, kRom, "kitchen", "temperature", "", "Parasit");
  add(kTen + 30, 1, kRom, "kitchen 2", "temperature", "21.5625", "");  // renamed row
  add(kTen + 30, 1, kRom, "kitchen 2", "temperature", "21.5", "");     // listed twice, same moment
  Sql(Path(), sql + "COMMIT;");

  {
    history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
    std::vector<std::string> seen;
    db.ForEach(0, kTen + 100, "", [&](const history::Row& r) { seen.push_back(Line(r)); });
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(db.Devices().size(), 1u);
  }
  EXPECT_EQ(Scalar(Path(), "PRAGMA user_version"), 2);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'reading'"), 0)
      << "the old table is gone";
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM reading"), 7) << "its rows through the view";
  // A second opening finds the new schema and changes nothing.
  { history::HistoryDb again(Path(), history::HistoryDb::Mode::Write); }
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM reading"), 7);
  EXPECT_EQ(Scalar(Path(), "SELECT COUNT(*) FROM series"), 5);
}

TEST_F(Tiers, AReaderOfAFileNotMigratedYetSeesItAsItIs) {
  Sql(Path(),
      "PRAGMA application_id = 1263294040; PRAGMA user_version = 1;"
      "CREATE TABLE reading(time INTEGER NOT NULL, list INTEGER NOT NULL, rom TEXT NOT NULL, name TEXT NOT NULL,"
      " field TEXT NOT NULL, value REAL, mark TEXT);"
      "CREATE TABLE device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);"
      "INSERT INTO reading VALUES(1797156000, 1, '28000000000001B4', 'kitchen', 'temperature', 21.5, NULL);"
      "INSERT INTO reading VALUES(1797156015, 1, '28000000000001B4', 'kitchen', 'temperature', NULL, 'Err');");
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Read);
  std::vector<std::string> seen;
  db.ForEach(0, kTen + 100, "", [&](const history::Row& r) { seen.push_back(Line(r)); });
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(kTen) + "|1|" + kRom + "|kitchen|temperature|21.5|",
                                            std::to_string(kTen + 15) + "|1|" + kRom + "|kitchen|temperature|-|Err"}));
  const auto buckets = db.Buckets(kRom, "temperature", kTen, kTen + 100, 1000);
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].count, 1);
  EXPECT_EQ(db.FailureMoments(kRom, "temperature", kTen, kTen + 100, 1000), std::vector<std::int64_t>{kTen + 15});
}

TEST_F(Tiers, TheChartAndTheExportReadAcrossTheRollUp) {
  history::HistoryDb db(Path(), history::HistoryDb::Mode::Write);
  // Three hours every 15 s; values from an independent rule; a failure in the first hour.
  std::vector<history::Row> rows;
  auto valueAt = [](int i) { return 18.0 + (i * 37 % 100) / 16.0; };
  for (int i = 0; i < 720; ++i) {
    if (i == 100) {
      rows.push_back({kTen + 15 * i, 1, kRom, "kitchen", "temperature", std::nullopt, "Err"});
    } else {
      rows.push_back({kTen + 15 * i, 1, kRom, "kitchen", "temperature", valueAt(i), ""});
    }
  }
  db.Record(rows);
  // Raw days end at 11:30: the first hour rolls up, the second not yet (it ends at 12:00).
  EXPECT_EQ(db.Prune(kTen + 5400, 500), 240);
  EXPECT_EQ(db.Prune(kTen + 5400, 500), 0);

  // One bucket an hour: the rolled-up hour and the raw hours give the same figures.
  const auto buckets = db.Buckets(kRom, "temperature", kTen, kTen + 3 * 3600, 3600);
  ASSERT_EQ(buckets.size(), 3u);
  for (int hour = 0; hour < 3; ++hour) {
    double low = 1e9, high = -1e9;
    int count = 0;
    for (int i = 240 * hour; i < 240 * (hour + 1); ++i) {
      if (i == 100) continue;
      low = std::min(low, valueAt(i));
      high = std::max(high, valueAt(i));
      ++count;
    }
    EXPECT_DOUBLE_EQ(buckets[hour].min, low) << hour;
    EXPECT_DOUBLE_EQ(buckets[hour].max, high) << hour;
    EXPECT_EQ(buckets[hour].count, count) << hour;
  }
  EXPECT_EQ(buckets[0].firstTime, kTen) << "a rolled-up hour counts at its start";
  EXPECT_EQ(buckets[1].firstTime, kTen + 3600);
  EXPECT_EQ(db.FailureMoments(kRom, "temperature", kTen, kTen + 3 * 3600, 3600), std::vector<std::int64_t>{kTen});

  // The export: the rolled-up hour as its minimum, mean and maximum and its failures,
  // then the raw readings.
  std::vector<history::Row> seen;
  db.ForEach(kTen, kTen + 3 * 3600, kRom, [&](const history::Row& r) { seen.push_back(r); });
  ASSERT_EQ(seen.size(), 4u + 480u);
  double sum = 0;
  for (int i = 0; i < 240; ++i)
    if (i != 100) sum += valueAt(i);
  EXPECT_EQ(seen[0].mark, "min");
  EXPECT_DOUBLE_EQ(*seen[0].value, buckets[0].min);
  EXPECT_EQ(seen[1].mark, "mean");
  EXPECT_NEAR(*seen[1].value, sum / 239, 1e-9);
  EXPECT_EQ(seen[2].mark, "max");
  EXPECT_DOUBLE_EQ(*seen[2].value, buckets[0].max);
  EXPECT_EQ(seen[3].mark, "failures 1");
  EXPECT_FALSE(seen[3].value.has_value());
  EXPECT_EQ(seen[4].time, kTen + 3600);
  EXPECT_DOUBLE_EQ(*seen[4].value, valueAt(240));
  EXPECT_EQ(seen[4].mark, "");
}

}  // namespace
}  // namespace kelvix::testing
