// Recording readings: their series, the `recent` table they go into first, and its move
// into `raw`.
#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "history/HistoryDbInternal.h"

namespace kelvix::history {
using namespace detail;

HistoryDb::Series HistoryDb::SeriesOf(const Row& row) {
  const std::string key = row.rom + '\x1f' + row.field + '\x1f' + std::to_string(row.list) + '\x1f' + row.name;
  if (const auto found = seriesIds_.find(key); found != seriesIds_.end()) return found->second;
  sqlite3_stmt* find = Prepare(
      series_, "SELECT id, scale, step FROM series WHERE rom = ?1 AND field = ?2 AND list = ?3 AND name = ?4");
  const auto bind = [&row](sqlite3_stmt* stmt) {
    sqlite3_bind_text(stmt, 1, row.rom.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, row.field.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 3, row.list);
    sqlite3_bind_text(stmt, 4, row.name.c_str(), -1, SQLITE_TRANSIENT);
  };
  bind(find);
  int rc = sqlite3_step(find);
  if (rc == SQLITE_DONE) {
    static const std::string insert = "INSERT INTO series(rom, field, list, name, scale, step) VALUES(?1, ?2, ?3, ?4, " +
                                      ScaleOf("?1", "?2") + ", " + StepOf("?2") + ")";
    sqlite3_stmt* add = Prepare(newSeries_, insert.c_str());
    bind(add);
    rc = sqlite3_step(add);
    sqlite3_reset(add);
    if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
    newSeries_added_ = true;
    sqlite3_reset(find);
    rc = sqlite3_step(find);
  }
  if (rc != SQLITE_ROW) Fail(sqlite3_errmsg(db_), rc == SQLITE_DONE ? SQLITE_ERROR : rc);
  const Series series{sqlite3_column_int64(find, 0), sqlite3_column_double(find, 1), sqlite3_column_int64(find, 2)};
  sqlite3_reset(find);
  seriesIds_.emplace(key, series);
  return series;
}

void HistoryDb::Record(const std::vector<Row>& rows) {
  if (rows.empty()) return;
  Exec("BEGIN IMMEDIATE");
  try {
    static const std::string kInsert =
        "INSERT INTO recent(series, time, value) VALUES(?1, ?2, " + Encode("?3", "?4", "?5") + ")";
    sqlite3_stmt* insert = Prepare(insert_, kInsert.c_str());
    sqlite3_stmt* device = Prepare(device_, "INSERT INTO device(rom, name, last) VALUES(?1, ?2, ?3)"
                                            " ON CONFLICT(rom) DO UPDATE SET name = excluded.name, last = excluded.last"
                                            " WHERE excluded.last >= device.last");
    std::string lastRom;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const Series series = SeriesOf(row);
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, series.id);
      sqlite3_bind_int64(insert, 2, row.time);
      sqlite3_bind_double(insert, 4, series.scale);
      sqlite3_bind_int64(insert, 5, series.step);
      if (row.value) {
        sqlite3_bind_double(insert, 3, *row.value);
      } else {
        sqlite3_bind_text(insert, 3, row.mark.c_str(), -1, SQLITE_TRANSIENT);
      }
      int rc = sqlite3_step(insert);
      if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
      // One device update per device and cycle: its fields come one after another.
      const bool lastOfDevice = i + 1 == rows.size() || rows[i + 1].rom != row.rom || rows[i + 1].time != row.time;
      if (!lastOfDevice) continue;
      // The device's row is written when its name changes, and its time at most hourly:
      // rewriting it every cycle would rewrite its page every cycle.
      auto& known = devicesWritten_[row.rom];
      if (known.first == row.name && row.time >= known.second && row.time - known.second < kRollupSeconds) continue;
      known = {row.name, row.time};
      sqlite3_reset(device);
      sqlite3_bind_text(device, 1, row.rom.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(device, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(device, 3, row.time);
      rc = sqlite3_step(device);
      if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
    }
    sqlite3_reset(insert);
    sqlite3_reset(device);
    if (overview_) {
      // Readings of an hour already in the chart's intervals (a clock set back, readings
      // kept while the file was busy): that hour and the later ones are made again.
      std::int64_t earliest = rows.front().time;
      for (const Row& row : rows) earliest = std::min(earliest, row.time);
      sqlite3_stmt* lower = Prepare(lowerOverview_, "UPDATE chart_until SET time = ?1 WHERE time > ?1");
      sqlite3_bind_int64(lower, 1, IntervalOf(earliest, kRollupSeconds));
      const int rc = sqlite3_step(lower);
      sqlite3_reset(lower);
      if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
    }
    const std::int64_t recent = recentRows_ + static_cast<std::int64_t>(rows.size());
    if (recent >= kRecentMoveRows) MoveRecent();
    Exec("COMMIT");
    recentRows_ = recent >= kRecentMoveRows ? 0 : recent;
    newSeries_added_ = false;
  } catch (...) {
    sqlite3_reset(insert_);
    sqlite3_reset(device_);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Series made in the rolled-back transaction are gone: look them up again.
    if (newSeries_added_) seriesIds_.clear();
    devicesWritten_.clear();
    newSeries_added_ = false;
    throw;
  }
}

void HistoryDb::MoveRecent() {
  // Every reading moves but a second one of a series in one second (a row listed twice
  // under one name), which stays in `recent`: the key of `raw` holds one.
  Exec("CREATE TEMP TABLE IF NOT EXISTS moving(rid INTEGER PRIMARY KEY);"
       "DELETE FROM temp.moving;"
       "INSERT INTO temp.moving SELECT MIN(rowid) FROM recent GROUP BY series, time;"
       "DELETE FROM temp.moving WHERE EXISTS (SELECT 1 FROM recent r JOIN raw ON raw.series = r.series"
       " AND raw.time = r.time WHERE r.rowid = temp.moving.rid);"
       "INSERT INTO raw(series, time, value) SELECT series, time, value FROM recent"
       " WHERE rowid IN (SELECT rid FROM temp.moving) ORDER BY series, time;"
       "DELETE FROM recent WHERE rowid IN (SELECT rid FROM temp.moving);"
       "DELETE FROM temp.moving;");
}

}  // namespace kelvix::history
