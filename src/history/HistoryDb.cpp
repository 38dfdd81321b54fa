#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "lists/Files.h"

namespace kelvix::history {
namespace {

// Readings of one row name, device, list and field form a series; each reading is then a
// series id, a time and a value, in a table without row ids clustered by series and time,
// where one device's readings lie together for the chart. A value is stored as a whole
// number of its series' units where it is one (a DS18B20's 1/16 °C, a DS2438's 1/256 °C
// register and its 10 mV steps, its current register of 0.2441 mV): SQLite writes such an
// integer in one or two bytes where a REAL takes eight, about 15 bytes a reading on disk
// in all. The column has no type affinity, so that an INTEGER, a REAL (a value that is no
// whole number of units, kept as it came) and a failure mark (TEXT) each stay what they are.
// New readings go first into `recent`, in the order they come, where a commit touches a
// page or two; once an hour they move into `raw` together, so that each series' page is
// written once an hour, not at every cycle. Readings older than the raw days are rolled
// up into `five_minute`, and those later into `hourly`: per series and interval the count
// of values and of failure marks, the minimum, the maximum and the sum in units (or, where
// a value was no whole number of units, the mean).
constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS series(id INTEGER PRIMARY KEY, rom TEXT NOT NULL, list INTEGER NOT NULL,"
    " name TEXT NOT NULL, field TEXT NOT NULL, scale REAL NOT NULL DEFAULT 1, step INTEGER NOT NULL DEFAULT 1,"
    " UNIQUE(rom, field, list, name));"
    "CREATE TABLE IF NOT EXISTS raw(series INTEGER NOT NULL, time INTEGER NOT NULL, value,"
    " PRIMARY KEY(series, time)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS recent(series INTEGER NOT NULL, time INTEGER NOT NULL, value);"
    "CREATE TABLE IF NOT EXISTS five_minute(series INTEGER NOT NULL, time INTEGER NOT NULL, count INTEGER NOT NULL,"
    " failures INTEGER NOT NULL, min, max, sum INTEGER, mean REAL, PRIMARY KEY(series, time)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS hourly(series INTEGER NOT NULL, time INTEGER NOT NULL, count INTEGER NOT NULL,"
    " failures INTEGER NOT NULL, min, max, sum INTEGER, mean REAL, PRIMARY KEY(series, time)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);";

// The units of a new series, from its ROM's family and its field: the value stored as the
// integer n stands for n * step / scale. Dividing by a power of two or of ten is exact
// where the value is such a multiple, so the value comes back bit for bit.
std::string ScaleOf(const std::string& rom, const std::string& field) {
  return "(CASE " + field + " WHEN 'temperature' THEN CASE WHEN substr(" + rom +
         ", 1, 2) = '26' THEN 256.0 ELSE 16.0 END WHEN 'vdd' THEN 100.0 WHEN 'vad' THEN 100.0"
         " WHEN 'current' THEN 10000.0 ELSE 1.0 END)";
}
std::string StepOf(const std::string& field) { return "(CASE " + field + " WHEN 'current' THEN 2441 ELSE 1 END)"; }

// A value as it is stored: a number that is a whole number of units (and comes back from
// it exactly) as that INTEGER, any other number as a REAL, a mark as it is.
std::string Encode(const std::string& x, const std::string& scale, const std::string& step) {
  const std::string n = "CAST(round(" + x + " * " + scale + " / " + step + ") AS INTEGER)";
  return "(CASE WHEN typeof(" + x + ") IN ('integer', 'real') THEN CASE WHEN abs(" + x + ") < 1e12 AND (" + n + " * " +
         step + ") / " + scale + " = " + x + " THEN " + n + " ELSE CAST(" + x + " AS REAL) END ELSE " + x + " END)";
}
// A stored value (of series s) as the number it stands for; NULL for a mark.
std::string Decode(const std::string& x, const std::string& s = "s") {
  return "(CASE typeof(" + x + ") WHEN 'integer' THEN (" + x + " * " + s + ".step) / " + s + ".scale WHEN 'real' THEN " +
         x + " END)";
}
const std::string kIsNumber = " IN ('integer', 'real')";

// The rows that make up roll-up intervals, each a partial interval: series, b (the
// interval's start), n values and f failure marks, lo and hi as stored and dlo and dhi as
// numbers, isum the sum in units, total the sum as a number, ai whether every value was
// a whole number of units. A raw reading of alias r:
std::string RawPartials(const std::string& from, std::int64_t width) {
  const std::string w = std::to_string(width);
  return "SELECT r.series AS series, r.time - r.time % " + w + " AS b, typeof(r.value)" + kIsNumber +
         " AS n, typeof(r.value) NOT" + kIsNumber + " AS f, CASE WHEN typeof(r.value)" + kIsNumber +
         " THEN r.value END AS lo, CASE WHEN typeof(r.value)" + kIsNumber + " THEN r.value END AS hi, " +
         Decode("r.value") + " AS dlo, " + Decode("r.value") +
         " AS dhi, CASE WHEN typeof(r.value) = 'integer' THEN r.value END AS isum, " + Decode("r.value") +
         " AS total, typeof(r.value) <> 'real' AS ai FROM " + from + " r JOIN series s ON s.id = r.series";
}
// An interval already rolled up, of alias f:
std::string SummaryPartials(const std::string& from, std::int64_t width) {
  const std::string w = std::to_string(width);
  return "SELECT f.series AS series, f.time - f.time % " + w +
         " AS b, f.count AS n, f.failures AS f, f.min AS lo, f.max AS hi, " + Decode("f.min") + " AS dlo, " +
         Decode("f.max") + " AS dhi, f.sum AS isum, CASE WHEN f.sum IS NOT NULL THEN (f.sum * s.step) / s.scale"
         " ELSE f.mean * f.count END AS total, f.count = 0 OR f.sum IS NOT NULL AS ai FROM " + from +
         " f JOIN series s ON s.id = f.series";
}
// The partials of one interval per series and b combined into a row of `into`; a row
// already there is one of the partials, and is replaced.
std::string CombineInto(const std::string& into, const std::string& partials) {
  return "INSERT OR REPLACE INTO " + into +
         "(series, time, count, failures, min, max, sum, mean)"
         " SELECT series, b, SUM(n), SUM(f),"
         " CASE WHEN SUM(n) = 0 THEN NULL WHEN MIN(ai) THEN MIN(lo) ELSE MIN(dlo) END,"
         " CASE WHEN SUM(n) = 0 THEN NULL WHEN MIN(ai) THEN MAX(hi) ELSE MAX(dhi) END,"
         " CASE WHEN SUM(n) > 0 AND MIN(ai) THEN SUM(isum) END,"
         " CASE WHEN SUM(n) > 0 AND NOT MIN(ai) THEN SUM(total) / SUM(n) END"
         " FROM (" + partials + ") WHERE 1 GROUP BY series, b";
}

// The first schema's table, renamed while it is converted.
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
    if (schema_ < kSchemaVersion) ReadOldSchema();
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
    Transaction([this] {
      Exec(kTables);
      MakeViews();
      Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
      Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    });
  }
  if (schema_ < kSchemaVersion) BeginMigration();
  Statement count;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM recent", -1, &count.stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(count.stmt) == SQLITE_ROW)
    recentRows_ = sqlite3_column_int64(count.stmt, 0);
}

void HistoryDb::Transaction(const std::function<void()>& work) {
  // Inside a transaction of the caller's (a benchmark's, rolled back), a savepoint.
  const bool nested = !sqlite3_get_autocommit(db_);
  Exec(nested ? "SAVEPOINT step" : "BEGIN IMMEDIATE");
  try {
    work();
    Exec(nested ? "RELEASE step" : "COMMIT");
  } catch (...) {
    if (nested) {
      sqlite3_exec(db_, "ROLLBACK TO step; RELEASE step", nullptr, nullptr, nullptr);
    } else if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    throw;
  }
}

bool HistoryDb::HasTable(const char* name) {
  Statement q;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1", -1, &q.stmt,
                         nullptr) != SQLITE_OK)
    Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
  sqlite3_bind_text(q.stmt, 1, name, -1, SQLITE_STATIC);
  const int rc = sqlite3_step(q.stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
  return rc == SQLITE_ROW;
}

void HistoryDb::MakeViews() {
  // Every reader (the chart, the export, the web page, the operator's own queries) reads
  // through these views, which take in the older schema's tables while they are converted.
  const std::string mark = "CASE WHEN typeof(r.value) NOT" + kIsNumber + " THEN r.value END";
  const std::string columns = "r.series, r.time, s.list, s.rom, s.name, s.field, ";
  std::string sample =
      "CREATE VIEW sample AS SELECT r.series AS series, r.time AS time, s.list AS list, s.rom AS rom, s.name AS name,"
      " s.field AS field, " + Decode("r.value") + " AS value, " + mark + " AS mark FROM raw r JOIN series s ON s.id = r.series"
      " UNION ALL SELECT " + columns + Decode("r.value") + ", " + mark + " FROM recent r JOIN series s ON s.id = r.series";
  if (HasTable("old_raw"))
    sample += " UNION ALL SELECT " + columns + "CASE WHEN typeof(r.value)" + kIsNumber + " THEN r.value END, " + mark +
              " FROM old_raw r JOIN series s ON s.id = r.series";
  if (HasTable("old_reading"))
    sample +=
        " UNION ALL SELECT (SELECT id FROM series x WHERE x.rom = o.rom AND x.field = o.field AND x.list = o.list"
        " AND x.name = o.name), o.time, o.list, o.rom, o.name, o.field, o.value, o.mark FROM old_reading o";
  const std::string tier = ", s.list, s.rom, s.name, s.field, f.count, f.failures, " + Decode("f.min") +
                           ", CASE WHEN f.sum IS NOT NULL THEN (f.sum * s.step) / (s.scale * f.count) ELSE f.mean END, " +
                           Decode("f.max");
  std::string summary =
      "CREATE VIEW summary(series, time, span, list, rom, name, field, count, failures, min, mean, max) AS"
      " SELECT f.series, f.time, 300" + tier + " FROM five_minute f JOIN series s ON s.id = f.series"
      " UNION ALL SELECT f.series, f.time, 3600" + tier + " FROM hourly f JOIN series s ON s.id = f.series";
  if (HasTable("old_rollup"))
    summary += " UNION ALL SELECT f.series, f.time, 3600, s.list, s.rom, s.name, s.field, f.count, f.failures, f.min,"
               " f.mean, f.max FROM old_rollup f JOIN series s ON s.id = f.series";
  // The first schema's table as a view, for the operator's own queries and tools: one row
  // per value, a failure mark in `mark`; rows inserted into it go where Kelvix puts them.
  const std::string trigger =
      "CREATE TRIGGER reading_insert INSTEAD OF INSERT ON reading BEGIN"
      " INSERT OR IGNORE INTO series(rom, list, name, field, scale, step) VALUES(NEW.rom, NEW.list, NEW.name, NEW.field, " +
      ScaleOf("NEW.rom", "NEW.field") + ", " + StepOf("NEW.field") +
      ");"
      " INSERT INTO recent(series, time, value) SELECT id, NEW.time, " +
      Encode("COALESCE(NEW.value, NEW.mark)", "scale", "step") +
      " FROM series WHERE rom = NEW.rom AND list = NEW.list AND name = NEW.name AND field = NEW.field;"
      " END;";
  Exec("DROP TRIGGER IF EXISTS reading_insert; DROP VIEW IF EXISTS reading; DROP VIEW IF EXISTS sample;"
       " DROP VIEW IF EXISTS summary;");
  Exec(sample.c_str());
  Exec(summary.c_str());
  Exec("CREATE VIEW reading AS SELECT time, list, rom, name, field, value, mark FROM sample");
  Exec(trigger.c_str());
}

void HistoryDb::BeginMigration() {
  // At once, in one short transaction: the older tables are renamed, the new ones made
  // beside them and the views read both. The readings move in small steps later
  // (MigrateStep), each a transaction of its own: a program stopped half-way goes on
  // where it stopped, with nothing lost or doubled.
  Transaction([this] {
    if (schema_ == kFirstSchema) {
      Exec("ALTER TABLE reading RENAME TO old_reading");
      Exec(kTables);
    } else {
      Exec("DROP TRIGGER IF EXISTS reading_insert; DROP VIEW IF EXISTS reading; DROP VIEW IF EXISTS sample;"
           "ALTER TABLE raw RENAME TO old_raw; ALTER TABLE rollup RENAME TO old_rollup;"
           "ALTER TABLE recent RENAME TO old_recent;"
           "ALTER TABLE series ADD COLUMN scale REAL NOT NULL DEFAULT 1;"
           "ALTER TABLE series ADD COLUMN step INTEGER NOT NULL DEFAULT 1;");
      Exec(("UPDATE series SET scale = " + ScaleOf("rom", "field") + ", step = " + StepOf("field")).c_str());
      Exec(kTables);
      // The last hour's readings (at most an hour of them) move at once.
      Exec(("INSERT INTO recent(series, time, value) SELECT o.series, o.time, " +
            Encode("o.value", "COALESCE(s.scale, 1.0)", "COALESCE(s.step, 1)") +
            " FROM old_recent o LEFT JOIN series s ON s.id = o.series ORDER BY o.rowid; DROP TABLE old_recent;")
               .c_str());
    }
    MakeViews();
    Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  });
  schema_ = kSchemaVersion;
}

bool HistoryDb::MigrationPending() {
  return HasTable("old_reading") || HasTable("old_raw") || HasTable("old_rollup");
}

int HistoryDb::Changes(const std::string& sql, std::int64_t a, std::int64_t b) {
  Statement q;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  sqlite3_bind_int64(q.stmt, 1, a);
  sqlite3_bind_int64(q.stmt, 2, b);
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
  return sqlite3_changes(db_);
}

int HistoryDb::MigrateStep(int rows) {
  int moved = 0;
  // Readings of a step go to `raw`, but a second reading of a series in one second (a row
  // listed twice under one name), which the key of `raw` cannot hold: it goes to `recent`
  // and stays there.
  const auto place = [this] {
    Exec("UPDATE temp.chunk SET first = rid = (SELECT MIN(rid) FROM temp.chunk d WHERE d.series = chunk.series"
         " AND d.time = chunk.time) AND NOT EXISTS (SELECT 1 FROM raw WHERE raw.series = chunk.series"
         " AND raw.time = chunk.time);"
         "INSERT INTO raw(series, time, value) SELECT series, time, value FROM temp.chunk WHERE first"
         " ORDER BY series, time;"
         "INSERT INTO recent(series, time, value) SELECT series, time, value FROM temp.chunk WHERE NOT first"
         " ORDER BY rid;");
  };
  const std::string chunk =
      "DROP TABLE IF EXISTS temp.chunk; CREATE TEMP TABLE chunk(rid INTEGER PRIMARY KEY, series INTEGER,"
      " time INTEGER, value, first INTEGER); CREATE INDEX temp.chunk_key ON chunk(series, time);";
  Transaction([&] {
    if (HasTable("old_reading")) {
      Statement first;
      sqlite3_prepare_v2(db_, "SELECT MIN(rowid) FROM old_reading", -1, &first.stmt, nullptr);
      if (sqlite3_step(first.stmt) != SQLITE_ROW) Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
      const bool empty = sqlite3_column_type(first.stmt, 0) == SQLITE_NULL;
      const std::int64_t lo = sqlite3_column_int64(first.stmt, 0), hi = lo + rows;
      sqlite3_reset(first.stmt);  // the table is not in use when it goes
      if (empty) {
        Exec("DROP TABLE old_reading");
        MakeViews();
        return;
      }
      // Series in the order their readings first came, as recording makes them.
      Changes("INSERT OR IGNORE INTO series(rom, list, name, field, scale, step) SELECT rom, list, name, field, " +
                  ScaleOf("rom", "field") + ", " + StepOf("field") +
                  " FROM old_reading WHERE rowid >= ?1 AND rowid < ?2 GROUP BY rom, list, name, field ORDER BY MIN(rowid)",
              lo, hi);
      Exec(chunk.c_str());
      Changes("INSERT INTO temp.chunk(rid, series, time, value) SELECT o.rowid, s.id, o.time, " +
                  Encode("COALESCE(o.value, o.mark)", "s.scale", "s.step") +
                  " FROM old_reading o JOIN series s ON s.rom = o.rom AND s.list = o.list AND s.name = o.name"
                  " AND s.field = o.field WHERE o.rowid >= ?1 AND o.rowid < ?2",
              lo, hi);
      place();
      moved = Changes("DELETE FROM old_reading WHERE rowid >= ?1 AND rowid < ?2", lo, hi);
    } else if (HasTable("old_raw")) {
      Exec(chunk.c_str());
      moved = Changes("INSERT INTO temp.chunk(series, time, value) SELECT o.series, o.time, " +
                          Encode("o.value", "COALESCE(s.scale, 1.0)", "COALESCE(s.step, 1)") +
                          " FROM old_raw o LEFT JOIN series s ON s.id = o.series ORDER BY o.series, o.time LIMIT ?1",
                      rows, 0);
      if (moved == 0) {
        Exec("DROP TABLE old_raw");
        MakeViews();
        return;
      }
      place();
      Exec("DELETE FROM old_raw WHERE (series, time) IN (SELECT series, time FROM temp.chunk)");
    } else if (HasTable("old_rollup")) {
      Exec("DROP TABLE IF EXISTS temp.keys; CREATE TEMP TABLE keys(series INTEGER, time INTEGER,"
           " PRIMARY KEY(series, time)) WITHOUT ROWID;");
      moved = Changes("INSERT INTO temp.keys SELECT series, time FROM old_rollup ORDER BY series, time LIMIT ?1", rows, 0);
      if (moved == 0) {
        Exec("DROP TABLE old_rollup");
        MakeViews();
        return;
      }
      const std::string inKeys = " WHERE (f.series, f.time) IN (SELECT series, time FROM temp.keys)";
      // Each row keeps its time as it was (width 1).
      Exec(CombineInto("hourly", SummaryPartials("(SELECT series, time, count, failures, min, max, NULL AS sum, mean"
                                                 " FROM old_rollup)", 1) + inKeys +
                                     " UNION ALL " + SummaryPartials("hourly", 1) + inKeys)
               .c_str());
      Exec("DELETE FROM old_rollup WHERE (series, time) IN (SELECT series, time FROM temp.keys)");
    }
  });
  return moved > 0 ? moved : (MigrationPending() ? 1 : 0);
}

void HistoryDb::ReadOldSchema() {
  // A reader of a file not converted yet sees it through the views of the new schema.
  const std::string noSummary =
      "CREATE TEMP VIEW summary(series, time, span, list, rom, name, field, count, failures, min, mean, max) AS"
      " SELECT 0, 0, 0, 0, '', '', '', 0, 0, NULL, NULL, NULL WHERE 0;";
  if (schema_ == kFirstSchema) {
    Exec(("CREATE TEMP VIEW sample AS SELECT rowid AS series, time, list, rom, name, field, value, mark"
          " FROM main.reading;" + noSummary).c_str());
    return;
  }
  const std::string arm = "SELECT r.series, r.time, s.list, s.rom, s.name, s.field, CASE WHEN typeof(r.value)" +
                          kIsNumber + " THEN r.value END, CASE WHEN typeof(r.value) NOT" + kIsNumber +
                          " THEN r.value END FROM ";
  Exec(("CREATE TEMP VIEW sample(series, time, list, rom, name, field, value, mark) AS " + arm +
        "main.raw r JOIN main.series s ON s.id = r.series UNION ALL " + arm +
        "main.recent r JOIN main.series s ON s.id = r.series;"
        "CREATE TEMP VIEW summary(series, time, span, list, rom, name, field, count, failures, min, mean, max) AS"
        " SELECT f.series, f.time, 3600, s.list, s.rom, s.name, s.field, f.count, f.failures, f.min, f.mean, f.max"
        " FROM main.rollup f JOIN main.series s ON s.id = f.series;")
           .c_str());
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

std::int64_t HistoryDb::OldestTime(const char* table) {
  Statement q;
  const std::string sql = std::string("SELECT MIN(t) FROM (SELECT (SELECT time FROM ") + table +
                          " WHERE series = s.id ORDER BY time LIMIT 1) AS t FROM series s)";
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  rc = sqlite3_step(q.stmt);
  if (rc != SQLITE_ROW) Fail(sqlite3_errmsg(db_), rc);
  return sqlite3_column_type(q.stmt, 0) == SQLITE_NULL ? Cutoffs::kNever : sqlite3_column_int64(q.stmt, 0);
}

int HistoryDb::RollUp(const Cutoffs& cutoffs) {
  int taken = 0;
  Transaction([&] {
    {
      // Readings that came in through the `reading` view or from an older schema may be
      // old already: they move first. (In the normal course `recent` holds the last hour.)
      Statement stale;
      if (sqlite3_prepare_v2(db_, "SELECT 1 FROM recent WHERE time < ?1 LIMIT 1", -1, &stale.stmt, nullptr) != SQLITE_OK)
        Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
      sqlite3_bind_int64(stale.stmt, 1, cutoffs.raw);
      if (sqlite3_step(stale.stmt) == SQLITE_ROW) {
        MoveRecent();
        recentRows_ = 0;
      }
    }
    const auto hourOf = [](std::int64_t t) { return FloorDiv(t, kRollupSeconds) * kRollupSeconds; };
    // Raw readings: the oldest hour (with what stays in `recent` of it) as 5-minute intervals.
    std::int64_t oldest = OldestTime("raw");
    {
      Statement q;
      sqlite3_prepare_v2(db_, "SELECT MIN(time) FROM recent", -1, &q.stmt, nullptr);
      if (sqlite3_step(q.stmt) == SQLITE_ROW && sqlite3_column_type(q.stmt, 0) != SQLITE_NULL)
        oldest = oldest == Cutoffs::kNever ? sqlite3_column_int64(q.stmt, 0)
                                           : std::min<std::int64_t>(oldest, sqlite3_column_int64(q.stmt, 0));
    }
    if (oldest != Cutoffs::kNever && hourOf(oldest) + kRollupSeconds <= cutoffs.raw) {
      const std::int64_t start = hourOf(oldest), end = start + kRollupSeconds;
      const std::string range = " WHERE time >= ?1 AND time < ?2";
      Changes(CombineInto("five_minute",
                          RawPartials("(SELECT series, time, value FROM raw WHERE series IN (SELECT id FROM series) AND"
                                      " time >= ?1 AND time < ?2 UNION ALL SELECT series, time, value FROM recent" +
                                          range + ")",
                                      kFiveMinuteSeconds) +
                              " UNION ALL " +
                              SummaryPartials("(SELECT * FROM five_minute WHERE series IN (SELECT id FROM series) AND"
                                              " time >= ?1 AND time < ?2)",
                                              kFiveMinuteSeconds)),
              start, end);
      taken = Changes("DELETE FROM raw WHERE series IN (SELECT id FROM series) AND time >= ?1 AND time < ?2", start, end);
      taken += Changes("DELETE FROM recent WHERE time >= ?1 AND time < ?2", start, end);
      if (taken > 0) return;
    }
    // 5-minute intervals: the oldest hour of them as one hourly interval.
    oldest = cutoffs.fiveMinute == Cutoffs::kNever ? Cutoffs::kNever : OldestTime("five_minute");
    if (oldest != Cutoffs::kNever && hourOf(oldest) + kRollupSeconds <= cutoffs.fiveMinute) {
      const std::int64_t start = hourOf(oldest), end = start + kRollupSeconds;
      const std::string range = " WHERE series IN (SELECT id FROM series) AND time >= ?1 AND time < ?2)";
      Changes(CombineInto("hourly", SummaryPartials("(SELECT * FROM five_minute" + range, kRollupSeconds) + " UNION ALL " +
                                        SummaryPartials("(SELECT * FROM hourly" + range, kRollupSeconds)),
              start, end);
      taken = Changes("DELETE FROM five_minute WHERE series IN (SELECT id FROM series) AND time >= ?1 AND time < ?2",
                      start, end);
      if (taken > 0) return;
    }
    // Hourly intervals past their days: the oldest day of them deleted.
    oldest = cutoffs.hourly == Cutoffs::kNever ? Cutoffs::kNever : OldestTime("hourly");
    if (oldest != Cutoffs::kNever && oldest + kRollupSeconds <= cutoffs.hourly) {
      taken = Changes("DELETE FROM hourly WHERE series IN (SELECT id FROM series) AND time < ?1 AND time <= ?2",
                      oldest + 86400, cutoffs.hourly - kRollupSeconds);
    }
  });
  return taken;
}

std::vector<Bucket> HistoryDb::Buckets(const std::string& rom, const std::string& field, std::int64_t from,
                                       std::int64_t to, std::int64_t width) {
  Statement q;
  // Raw readings and rolled-up intervals alike: an interval counts with its first moment.
  const int rc = sqlite3_prepare_v2(
      db_,
      "SELECT (t - ?3) / ?5 AS b, MIN(t), MAX(t), MIN(lo), MAX(hi), SUM(n), MAX(t + s) FROM ("
      " SELECT time AS t, value AS lo, value AS hi, 1 AS n, 0 AS s FROM sample"
      "  WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4 AND value IS NOT NULL"
      " UNION ALL SELECT time, min, max, count, span FROM summary"
      "  WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4 AND count > 0)"
      " GROUP BY b ORDER BY b",
      -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  BindRange(q.stmt, rom, field, from, to, width);
  std::vector<Bucket> buckets;
  int step;
  while ((step = sqlite3_step(q.stmt)) == SQLITE_ROW)
    buckets.push_back({sqlite3_column_int64(q.stmt, 1), sqlite3_column_int64(q.stmt, 2),
                       sqlite3_column_double(q.stmt, 3), sqlite3_column_double(q.stmt, 4),
                       sqlite3_column_int(q.stmt, 5), sqlite3_column_int64(q.stmt, 6)});
  if (step != SQLITE_DONE) Fail(sqlite3_errmsg(db_), step);
  return buckets;
}

std::vector<std::int64_t> HistoryDb::FailureMoments(const std::string& rom, const std::string& field,
                                                    std::int64_t from, std::int64_t to, std::int64_t width) {
  Statement q;
  const int rc = sqlite3_prepare_v2(
      db_,
      "SELECT MIN(t) FROM ("
      " SELECT time AS t FROM sample WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4 AND value IS NULL"
      " UNION ALL SELECT time FROM summary WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4 AND failures > 0)"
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
                                    "SELECT MIN(time), MAX(time), mark = 'Parasit' AS parasite, COUNT(*) FROM sample"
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
  const std::string where = " WHERE time BETWEEN ?1 AND ?2" + std::string(rom.empty() ? "" : " AND rom = ?3");
  const std::string columns = "SELECT time AS t, series, list, rom, name, field, ";
  const std::string sql =
      "SELECT t, list, rom, name, field, v, k, span FROM (" + columns + "COALESCE(value, mark) AS v, 0 AS k, 0 AS span"
      " FROM sample" + where +
      " UNION ALL " + columns + "min, 1, span FROM summary" + where + " AND count > 0"
      " UNION ALL " + columns + "mean, 2, span FROM summary" + where + " AND count > 0"
      " UNION ALL " + columns + "max, 3, span FROM summary" + where + " AND count > 0"
      " UNION ALL " + columns + "failures, 4, span FROM summary" + where + " AND failures > 0"
      ") ORDER BY t, series, k";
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
    // A 5-minute interval says so after its kind; an hourly one as the hourly tier always did.
    const std::string span = sqlite3_column_int(q.stmt, 7) == kFiveMinuteSeconds ? " 5min" : "";
    if (kind == 4) {
      row.mark = "failures" + span + " " + std::to_string(sqlite3_column_int64(q.stmt, 5));
    } else if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
      row.value = sqlite3_column_double(q.stmt, 5);
      row.mark = kKinds[kind];
      if (kind != 0) row.mark += span;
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
