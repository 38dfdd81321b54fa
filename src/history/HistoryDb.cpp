#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "lists/Files.h"

namespace kelvix::history {
namespace {

// Readings of one row name, device, list and field form a series; each reading is then a
// series id, a time and a value (a REAL, or the failure mark as TEXT), in a table without
// row ids clustered by series and time, where one device's readings lie together for the
// chart: about 20 bytes a reading on disk. New readings go first into `recent`, in the
// order they come, where a commit touches a page or two; once an hour they move into
// `raw` together, so that each series' page is written once an hour, not at every cycle.
// Readings older than the raw days are rolled up into `rollup`: per series and interval
// the count of values and of failure marks, the minimum, the mean and the maximum.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS series(id INTEGER PRIMARY KEY, rom TEXT NOT NULL, list INTEGER NOT NULL,"
    " name TEXT NOT NULL, field TEXT NOT NULL, UNIQUE(rom, field, list, name));"
    "CREATE TABLE IF NOT EXISTS raw(series INTEGER NOT NULL, time INTEGER NOT NULL, value REAL,"
    " PRIMARY KEY(series, time)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS recent(series INTEGER NOT NULL, time INTEGER NOT NULL, value REAL);"
    "CREATE TABLE IF NOT EXISTS rollup(series INTEGER NOT NULL, time INTEGER NOT NULL, count INTEGER NOT NULL,"
    " failures INTEGER NOT NULL, min REAL, mean REAL, max REAL, PRIMARY KEY(series, time)) WITHOUT ROWID;"
    "CREATE VIEW IF NOT EXISTS sample AS SELECT series, time, value FROM raw"
    " UNION ALL SELECT series, time, value FROM recent;"
    "CREATE TABLE IF NOT EXISTS device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);";

// The first schema's table as a view, for the operator's own queries and tools: one row
// per value, a failure mark in `mark`; rows inserted into it go where Kelvix puts them.
constexpr const char* kReadingView =
    "CREATE VIEW IF NOT EXISTS reading AS SELECT time, s.list AS list, s.rom AS rom, s.name AS name,"
    " s.field AS field, CASE WHEN typeof(value) IN ('real', 'integer') THEN value END AS value,"
    " CASE WHEN typeof(value) IN ('real', 'integer') THEN NULL ELSE value END AS mark"
    " FROM sample JOIN series s ON s.id = sample.series;"
    "CREATE TRIGGER IF NOT EXISTS reading_insert INSTEAD OF INSERT ON reading BEGIN"
    " INSERT OR IGNORE INTO series(rom, list, name, field) VALUES(NEW.rom, NEW.list, NEW.name, NEW.field);"
    " INSERT INTO recent(series, time, value) SELECT id, NEW.time, COALESCE(NEW.value, NEW.mark) FROM series"
    "  WHERE rom = NEW.rom AND list = NEW.list AND name = NEW.name AND field = NEW.field;"
    " END;";

// The first schema, one text row per value; files in it are migrated on opening for writing.
constexpr int kFirstSchema = 1;

// A statement run to its end; finalized whatever happens.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

std::string Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// The parameters of the chart's queries: ?1 ROM, ?2 field, ?3..?4 the time range, ?5 the
// bucket width in seconds (at least 1).
void BindRange(sqlite3_stmt* stmt, const std::string& rom, const std::string& field, std::int64_t from,
               std::int64_t to, std::int64_t width) {
  sqlite3_bind_text(stmt, 1, rom.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, field.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 3, from);
  sqlite3_bind_int64(stmt, 4, to);
  sqlite3_bind_int64(stmt, 5, width < 1 ? 1 : width);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool DbError::permanent() const {
  return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB || code_ == SQLITE_FORMAT || code_ == SQLITE_MISMATCH;
}

bool DbError::busy() const { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

HistoryDb::HistoryDb(const std::string& path, Mode mode) : path_(path) {
  try {
    Open(mode);
  } catch (...) {
    // The destructor does not run for an object that was never made.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

void HistoryDb::Open(Mode mode) {
  const std::string& path = path_;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (mode == Mode::Read && !exists) throw DbError("no history at " + path, SQLITE_CANTOPEN);
  const bool fresh = !exists || std::filesystem::file_size(path, ec) == 0;
  const int flags = mode == Mode::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) Fail("cannot open", rc);
  sqlite3_extended_result_codes(db_, 0);
  // Never wait for another writer: a busy file is tried again at the next cycle.
  sqlite3_busy_timeout(db_, 0);

  if (!fresh) {
    // Reading the header tells a database from anything else; ours carries our id.
    Statement id;
    int code = sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &id.stmt, nullptr);
    if (code == SQLITE_OK) code = sqlite3_step(id.stmt);
    if (code != SQLITE_ROW) Fail("not a readable database", code == SQLITE_DONE ? SQLITE_NOTADB : code);
    if (sqlite3_column_int(id.stmt, 0) != kApplicationId) Fail("not a Kelvix history file", SQLITE_MISMATCH);
    Statement version;
    sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.stmt, nullptr);
    if (sqlite3_step(version.stmt) != SQLITE_ROW) Fail("not a readable database", SQLITE_NOTADB);
    if (sqlite3_column_int(version.stmt, 0) > kSchemaVersion)
      Fail("written by a newer Kelvix (schema " + std::to_string(sqlite3_column_int(version.stmt, 0)) + ")",
           SQLITE_MISMATCH);
  } else if (mode == Mode::Read) {
    Fail("empty file", SQLITE_NOTADB);
  }
  if (!fresh) {
    Statement version;
    sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.stmt, nullptr);
    if (sqlite3_step(version.stmt) == SQLITE_ROW) schema_ = sqlite3_column_int(version.stmt, 0);
  } else {
    schema_ = kSchemaVersion;
  }
  if (mode == Mode::Read) {
    if (schema_ == kFirstSchema) ReadFirstSchema();
    return;
  }

  // Write-ahead log: readers (the chart, an export) never stop the writer. A commit does
  // not wait for the disk; a power loss can take the last few transactions, never leave
  // one half written.
  // Small pages for a new file: a cycle's commit writes a page or three of the log, and
  // a smaller page is less to write each time.
  if (fresh) Exec("PRAGMA page_size=1024");
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec("PRAGMA temp_store=MEMORY");
  if (fresh) {
    Exec("BEGIN");
    Exec(kSchema);
    Exec(kReadingView);
    Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    Exec("COMMIT");
  }
  if (schema_ == kFirstSchema) Migrate();
  Statement count;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM recent", -1, &count.stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(count.stmt) == SQLITE_ROW)
    recentRows_ = sqlite3_column_int64(count.stmt, 0);
}

void HistoryDb::Migrate() {
  // Once, in one transaction: every reading of the first schema becomes a series and a
  // sample; the old table goes only when all of it is in the new ones. Then the file is
  // rebuilt to give the old table's pages back.
  Exec("BEGIN IMMEDIATE");
  try {
    Exec(kSchema);
    Exec("INSERT OR IGNORE INTO series(rom, list, name, field) SELECT DISTINCT rom, list, name, field FROM reading");
    Exec("INSERT INTO recent(series, time, value) SELECT s.id, r.time, COALESCE(r.value, r.mark)"
         " FROM reading r JOIN series s ON s.rom = r.rom AND s.list = r.list AND s.name = r.name AND s.field = r.field"
         " ORDER BY r.rowid");
    MoveRecent();
    Exec("DROP INDEX IF EXISTS reading_rom_time; DROP INDEX IF EXISTS reading_time; DROP TABLE reading");
    Exec(kReadingView);
    Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    Exec("COMMIT");
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  schema_ = kSchemaVersion;
  Exec("VACUUM");
}

void HistoryDb::ReadFirstSchema() {
  // A reader of a file not migrated yet sees it through the names of the new schema.
  Exec("CREATE TEMP VIEW series AS SELECT MIN(rowid) AS id, rom, list, name, field FROM main.reading"
       " GROUP BY rom, list, name, field;"
       "CREATE TEMP VIEW sample AS SELECT (SELECT MIN(rowid) FROM main.reading x WHERE x.rom = r.rom AND"
       " x.list = r.list AND x.name = r.name AND x.field = r.field) AS series, time, COALESCE(value, mark) AS value"
       " FROM main.reading r;"
       "CREATE TEMP TABLE rollup(series INTEGER, time INTEGER, count INTEGER, failures INTEGER, min REAL,"
       " mean REAL, max REAL);");
}

void HistoryDb::OnCommit(std::function<void(int pages)> hook) {
  commitHook_ = std::move(hook);
  Exec("PRAGMA wal_autocheckpoint=0");
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) {
        static_cast<HistoryDb*>(self)->commitHook_(pages);
        return SQLITE_OK;
      },
      this);
}

void HistoryDb::LeaveFileAsItIs() { sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

HistoryDb::~HistoryDb() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(device_);
  sqlite3_finalize(prune_);
  sqlite3_finalize(series_);
  sqlite3_finalize(newSeries_);
  sqlite3_close_v2(db_);
}

void HistoryDb::Fail(const std::string& what, int code) {
  std::string text = path_ + ": " + what;
  if (db_ && code != SQLITE_MISMATCH && code != SQLITE_NOTADB) text += std::string(" (") + sqlite3_errstr(code) + ")";
  throw DbError(text, code & 0xFF);
}

void HistoryDb::Exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw DbError(path_ + ": " + text, rc & 0xFF);
  }
}

sqlite3_stmt* HistoryDb::Prepare(sqlite3_stmt*& cached, const char* sql) {
  if (!cached) {
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached, nullptr);
    if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  }
  sqlite3_reset(cached);
  sqlite3_clear_bindings(cached);
  return cached;
}

std::int64_t HistoryDb::SeriesOf(const Row& row) {
  const std::string key = row.rom + '\x1f' + row.field + '\x1f' + std::to_string(row.list) + '\x1f' + row.name;
  if (const auto found = seriesIds_.find(key); found != seriesIds_.end()) return found->second;
  sqlite3_stmt* find = Prepare(series_, "SELECT id FROM series WHERE rom = ?1 AND field = ?2 AND list = ?3 AND name = ?4");
  sqlite3_bind_text(find, 1, row.rom.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(find, 2, row.field.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(find, 3, row.list);
  sqlite3_bind_text(find, 4, row.name.c_str(), -1, SQLITE_TRANSIENT);
  std::int64_t id = 0;
  int rc = sqlite3_step(find);
  if (rc == SQLITE_ROW) {
    id = sqlite3_column_int64(find, 0);
  } else if (rc == SQLITE_DONE) {
    sqlite3_stmt* add = Prepare(newSeries_, "INSERT INTO series(rom, field, list, name) VALUES(?1, ?2, ?3, ?4)");
    sqlite3_bind_text(add, 1, row.rom.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(add, 2, row.field.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(add, 3, row.list);
    sqlite3_bind_text(add, 4, row.name.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(add);
    sqlite3_reset(add);
    if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
    id = sqlite3_last_insert_rowid(db_);
    newSeries_added_ = true;
  } else {
    Fail(sqlite3_errmsg(db_), rc);
  }
  sqlite3_reset(find);
  seriesIds_.emplace(key, id);
  return id;
}

void HistoryDb::Record(const std::vector<Row>& rows) {
  if (rows.empty()) return;
  Exec("BEGIN IMMEDIATE");
  try {
    sqlite3_stmt* insert = Prepare(insert_, "INSERT INTO recent(series, time, value) VALUES(?1, ?2, ?3)");
    sqlite3_stmt* device = Prepare(device_, "INSERT INTO device(rom, name, last) VALUES(?1, ?2, ?3)"
                                            " ON CONFLICT(rom) DO UPDATE SET name = excluded.name, last = excluded.last"
                                            " WHERE excluded.last >= device.last");
    std::string lastRom;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const std::int64_t series = SeriesOf(row);
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, series);
      sqlite3_bind_int64(insert, 2, row.time);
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

int HistoryDb::Prune(std::int64_t before, int limit) {
  // Rolls up the oldest interval that ends before `before`, every series at once, and
  // deletes its raw readings; `limit` bounds the step only as far as one interval allows.
  (void)limit;
  Exec("BEGIN IMMEDIATE");
  try {
    {
      // Readings that came in through the `reading` view or from the first schema may be
      // old already: they move first. (In the normal course `recent` holds the last hour.)
      Statement stale;
      if (sqlite3_prepare_v2(db_, "SELECT 1 FROM recent WHERE time < ?1 LIMIT 1", -1, &stale.stmt, nullptr) != SQLITE_OK)
        Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
      sqlite3_bind_int64(stale.stmt, 1, before);
      if (sqlite3_step(stale.stmt) == SQLITE_ROW) {
        MoveRecent();
        recentRows_ = 0;
      }
    }
    Statement oldest;
    int rc = sqlite3_prepare_v2(db_,
                                "SELECT MIN(t) FROM (SELECT (SELECT time FROM raw WHERE series = s.id ORDER BY time"
                                " LIMIT 1) AS t FROM series s)",
                                -1, &oldest.stmt, nullptr);
    if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
    rc = sqlite3_step(oldest.stmt);
    if (rc != SQLITE_ROW) Fail(sqlite3_errmsg(db_), rc);
    int deleted = 0;
    if (sqlite3_column_type(oldest.stmt, 0) != SQLITE_NULL) {
      const std::int64_t start = FloorDiv(sqlite3_column_int64(oldest.stmt, 0), kRollupSeconds) * kRollupSeconds;
      const std::int64_t end = start + kRollupSeconds;
      if (end <= before) {
        Statement roll;
        rc = sqlite3_prepare_v2(
            db_,
            "INSERT INTO rollup(series, time, count, failures, min, mean, max)"
            " SELECT s.id, ?1, COUNT(v), COUNT(*) - COUNT(v), MIN(v), AVG(v), MAX(v) FROM series s JOIN"
            " (SELECT series, CASE WHEN typeof(value) IN ('real', 'integer') THEN value END AS v FROM raw"
            "  WHERE series IN (SELECT id FROM series) AND time >= ?1 AND time < ?2) r ON r.series = s.id"
            " WHERE 1 GROUP BY s.id"
            " ON CONFLICT(series, time) DO UPDATE SET"
            "  mean = CASE WHEN count + excluded.count > 0 THEN"
            "   (COALESCE(mean, 0) * count + COALESCE(excluded.mean, 0) * excluded.count) / (count + excluded.count) END,"
            "  min = CASE WHEN min IS NULL OR excluded.min < min THEN excluded.min ELSE min END,"
            "  max = CASE WHEN max IS NULL OR excluded.max > max THEN excluded.max ELSE max END,"
            "  count = count + excluded.count, failures = failures + excluded.failures",
            -1, &roll.stmt, nullptr);
        if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
        sqlite3_bind_int64(roll.stmt, 1, start);
        sqlite3_bind_int64(roll.stmt, 2, end);
        rc = sqlite3_step(roll.stmt);
        if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
        Statement drop;
        rc = sqlite3_prepare_v2(db_, "DELETE FROM raw WHERE series IN (SELECT id FROM series) AND time >= ?1 AND time < ?2",
                                -1, &drop.stmt, nullptr);
        if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
        sqlite3_bind_int64(drop.stmt, 1, start);
        sqlite3_bind_int64(drop.stmt, 2, end);
        rc = sqlite3_step(drop.stmt);
        if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
        deleted = sqlite3_changes(db_);
      }
    }
    Exec("COMMIT");
    return deleted;
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<Bucket> HistoryDb::Buckets(const std::string& rom, const std::string& field, std::int64_t from,
                                       std::int64_t to, std::int64_t width) {
  Statement q;
  // Raw readings and rolled-up intervals alike: an interval counts with its first moment.
  const int rc = sqlite3_prepare_v2(
      db_,
      "SELECT (t - ?3) / ?5 AS b, MIN(t), MAX(t), MIN(lo), MAX(hi), SUM(n) FROM ("
      " SELECT time AS t, value AS lo, value AS hi, 1 AS n FROM sample"
      "  WHERE series IN (SELECT id FROM series WHERE rom = ?1 AND field = ?2) AND time BETWEEN ?3 AND ?4"
      "  AND typeof(value) IN ('real', 'integer')"
      " UNION ALL SELECT time, min, max, count FROM rollup"
      "  WHERE series IN (SELECT id FROM series WHERE rom = ?1 AND field = ?2) AND time BETWEEN ?3 AND ?4"
      "  AND count > 0)"
      " GROUP BY b ORDER BY b",
      -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  BindRange(q.stmt, rom, field, from, to, width);
  std::vector<Bucket> buckets;
  int step;
  while ((step = sqlite3_step(q.stmt)) == SQLITE_ROW)
    buckets.push_back({sqlite3_column_int64(q.stmt, 1), sqlite3_column_int64(q.stmt, 2),
                       sqlite3_column_double(q.stmt, 3), sqlite3_column_double(q.stmt, 4),
                       sqlite3_column_int(q.stmt, 5)});
  if (step != SQLITE_DONE) Fail(sqlite3_errmsg(db_), step);
  return buckets;
}

std::vector<std::int64_t> HistoryDb::FailureMoments(const std::string& rom, const std::string& field,
                                                    std::int64_t from, std::int64_t to, std::int64_t width) {
  Statement q;
  const int rc = sqlite3_prepare_v2(
      db_,
      "SELECT MIN(t) FROM ("
      " SELECT time AS t FROM sample WHERE series IN (SELECT id FROM series WHERE rom = ?1 AND field = ?2)"
      "  AND time BETWEEN ?3 AND ?4 AND typeof(value) NOT IN ('real', 'integer')"
      " UNION ALL SELECT time FROM rollup WHERE series IN (SELECT id FROM series WHERE rom = ?1 AND field = ?2)"
      "  AND time BETWEEN ?3 AND ?4 AND failures > 0)"
      " GROUP BY (t - ?3) / ?5 ORDER BY 1",
      -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  BindRange(q.stmt, rom, field, from, to, width);
  std::vector<std::int64_t> moments;
  int step;
  while ((step = sqlite3_step(q.stmt)) == SQLITE_ROW) moments.push_back(sqlite3_column_int64(q.stmt, 0));
  if (step != SQLITE_DONE) Fail(sqlite3_errmsg(db_), step);
  return moments;
}

std::vector<MarkSpan> HistoryDb::MarkSpans(const std::string& rom, const std::string& field, std::int64_t from,
                                          std::int64_t to, std::int64_t width) {
  Statement q;
  const int rc = sqlite3_prepare_v2(db_,
                                    "SELECT MIN(time), MAX(time), mark = 'Parasit' AS parasite, COUNT(*) FROM reading"
                                    " WHERE rom = ?1 AND time BETWEEN ?3 AND ?4 AND field = ?2 AND value IS NULL"
                                    " GROUP BY (time - ?3) / ?5, parasite ORDER BY 1, 3",
                                    -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  BindRange(q.stmt, rom, field, from, to, width);
  std::vector<MarkSpan> spans;
  int step;
  while ((step = sqlite3_step(q.stmt)) == SQLITE_ROW)
    spans.push_back({sqlite3_column_int64(q.stmt, 0), sqlite3_column_int64(q.stmt, 1), sqlite3_column_int(q.stmt, 2) != 0,
                     sqlite3_column_int(q.stmt, 3)});
  if (step != SQLITE_DONE) Fail(sqlite3_errmsg(db_), step);
  return spans;
}

std::vector<Device> HistoryDb::Devices() {
  Statement q;
  const int rc = sqlite3_prepare_v2(db_, "SELECT rom, name FROM device ORDER BY name, rom", -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  std::vector<Device> devices;
  int step;
  while ((step = sqlite3_step(q.stmt)) == SQLITE_ROW) devices.push_back({Text(q.stmt, 0), Text(q.stmt, 1)});
  if (step != SQLITE_DONE) Fail(sqlite3_errmsg(db_), step);
  return devices;
}

void HistoryDb::ForEach(std::int64_t from, std::int64_t to, const std::string& rom,
                        const std::function<void(const Row&)>& each) {
  Statement q;
  // Rolled-up intervals come as rows too, at the interval's start: its minimum, mean and
  // maximum (mark "min", "mean", "max") and, when it held failures, a row without a value
  // whose mark counts them ("failures 3").
  const std::string where = rom.empty() ? "" : " AND s.rom = ?3";
  const std::string sql =
      "SELECT t, s.list, s.rom, s.name, s.field, v, k, s.id FROM series s JOIN ("
      " SELECT series, time AS t, value AS v, 0 AS k, 0 AS n FROM sample WHERE time BETWEEN ?1 AND ?2"
      " UNION ALL SELECT series, time, min, 1, 0 FROM rollup WHERE time BETWEEN ?1 AND ?2 AND count > 0"
      " UNION ALL SELECT series, time, mean, 2, 0 FROM rollup WHERE time BETWEEN ?1 AND ?2 AND count > 0"
      " UNION ALL SELECT series, time, max, 3, 0 FROM rollup WHERE time BETWEEN ?1 AND ?2 AND count > 0"
      " UNION ALL SELECT series, time, failures, 4, 0 FROM rollup WHERE time BETWEEN ?1 AND ?2 AND failures > 0"
      ") r ON r.series = s.id WHERE 1" + where + " ORDER BY t, s.id, k";
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  sqlite3_bind_int64(q.stmt, 1, from);
  sqlite3_bind_int64(q.stmt, 2, to);
  if (!rom.empty()) sqlite3_bind_text(q.stmt, 3, rom.c_str(), -1, SQLITE_TRANSIENT);
  static const char* const kKinds[] = {"", "min", "mean", "max"};
  int step;
  Row row;
  while ((step = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    row.time = sqlite3_column_int64(q.stmt, 0);
    row.list = sqlite3_column_int(q.stmt, 1);
    row.rom = Text(q.stmt, 2);
    row.name = Text(q.stmt, 3);
    row.field = Text(q.stmt, 4);
    const int kind = sqlite3_column_int(q.stmt, 6);
    const int type = sqlite3_column_type(q.stmt, 5);
    row.value.reset();
    row.mark.clear();
    if (kind == 4) {
      row.mark = "failures " + std::to_string(sqlite3_column_int64(q.stmt, 5));
    } else if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
      row.value = sqlite3_column_double(q.stmt, 5);
      row.mark = kKinds[kind];
    } else {
      row.mark = Text(q.stmt, 5);
    }
    each(row);
  }
  if (step != SQLITE_DONE) Fail(sqlite3_errmsg(db_), step);
}

std::string HistoryPath() { return (std::filesystem::path(DataFolder()) / kFileName).string(); }

std::int64_t EpochOfDayNumber(double dayNumber) {
  const double whole = std::floor(dayNumber);
  const auto seconds = static_cast<int>(std::llround((dayNumber - whole) * 86400.0));
  // First the calendar date (noon is never skipped or repeated), then the wall-clock time
  // on it, so that the zone's offset is the one in force at that time of day.
  std::tm date{};
  date.tm_year = -1;  // 1899
  date.tm_mon = 11;
  date.tm_mday = 30 + static_cast<int>(whole);
  date.tm_hour = 12;
  date.tm_isdst = -1;
  std::mktime(&date);
  std::tm local{};
  local.tm_year = date.tm_year;
  local.tm_mon = date.tm_mon;
  local.tm_mday = date.tm_mday;
  local.tm_hour = seconds / 3600;
  local.tm_min = seconds / 60 % 60;
  local.tm_sec = seconds % 60;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

std::string LocalIsoText(std::int64_t epoch) {
  const auto t = static_cast<std::time_t>(epoch);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace kelvix::history
