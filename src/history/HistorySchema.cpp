// The history file's tables and views: opening a file and checking that it is ours, and
// converting files of the older schemas in place.
#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "history/HistoryDbInternal.h"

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
// The chart's own intervals are made by OpenOverview (HistoryOverview.cpp).

// The first schema's table, renamed while it is converted.
constexpr int kFirstSchema = 1;

}  // namespace

using namespace detail;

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
    overview_ = schema_ == kSchemaVersion && HasTable("chart_until");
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
  OpenOverview();
  Statement count;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM recent", -1, &count.stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(count.stmt) == SQLITE_ROW)
    recentRows_ = sqlite3_column_int64(count.stmt, 0);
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
      // A reading before the chart's intervals end has them made again from its hour on.
      " UPDATE chart_until SET time = NEW.time - NEW.time % 3600 WHERE time > NEW.time - NEW.time % 3600;"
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

}  // namespace kelvix::history
