#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "lists/Files.h"

namespace kelvix::history {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reading("
    " time INTEGER NOT NULL, list INTEGER NOT NULL, rom TEXT NOT NULL, name TEXT NOT NULL,"
    " field TEXT NOT NULL, value REAL, mark TEXT);"
    // One device over a time range; holding field and value too, the chart's queries read
    // this index alone, where one device's readings lie together, never the table.
    "CREATE INDEX IF NOT EXISTS reading_rom_time ON reading(rom, time, field, value);"
    "CREATE INDEX IF NOT EXISTS reading_time ON reading(time);"
    "CREATE TABLE IF NOT EXISTS device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);";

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
  if (mode == Mode::Read) return;

  // Write-ahead log: readers (the chart, an export) never stop the writer. A commit does
  // not wait for the disk; a power loss can take the last few transactions, never leave
  // one half written.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  if (fresh) {
    Exec("BEGIN");
    Exec(kSchema);
    Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    Exec("COMMIT");
  }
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

void HistoryDb::Record(const std::vector<Row>& rows) {
  if (rows.empty()) return;
  Exec("BEGIN IMMEDIATE");
  try {
    sqlite3_stmt* insert = Prepare(insert_, "INSERT INTO reading(time, list, rom, name, field, value, mark)"
                                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    sqlite3_stmt* device = Prepare(device_, "INSERT INTO device(rom, name, last) VALUES(?1, ?2, ?3)"
                                            " ON CONFLICT(rom) DO UPDATE SET name = excluded.name, last = excluded.last"
                                            " WHERE excluded.last >= device.last");
    for (const Row& row : rows) {
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, row.time);
      sqlite3_bind_int(insert, 2, row.list);
      sqlite3_bind_text(insert, 3, row.rom.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, row.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, row.field.c_str(), -1, SQLITE_TRANSIENT);
      if (row.value) {
        sqlite3_bind_double(insert, 6, *row.value);
        sqlite3_bind_null(insert, 7);
      } else {
        sqlite3_bind_null(insert, 6);
        sqlite3_bind_text(insert, 7, row.mark.c_str(), -1, SQLITE_TRANSIENT);
      }
      int rc = sqlite3_step(insert);
      if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
      sqlite3_reset(device);
      sqlite3_bind_text(device, 1, row.rom.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(device, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(device, 3, row.time);
      rc = sqlite3_step(device);
      if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
    }
    sqlite3_reset(insert);
    sqlite3_reset(device);
    Exec("COMMIT");
  } catch (...) {
    sqlite3_reset(insert_);
    sqlite3_reset(device_);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int HistoryDb::Prune(std::int64_t before, int limit) {
  sqlite3_stmt* prune =
      Prepare(prune_, "DELETE FROM reading WHERE rowid IN (SELECT rowid FROM reading WHERE time < ?1 LIMIT ?2)");
  sqlite3_bind_int64(prune, 1, before);
  sqlite3_bind_int(prune, 2, limit);
  const int rc = sqlite3_step(prune);
  sqlite3_reset(prune);
  if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
  return sqlite3_changes(db_);
}

std::vector<Bucket> HistoryDb::Buckets(const std::string& rom, const std::string& field, std::int64_t from,
                                       std::int64_t to, std::int64_t width) {
  Statement q;
  const int rc = sqlite3_prepare_v2(db_,
                                    "SELECT (time - ?3) / ?5 AS b, MIN(time), MAX(time), MIN(value), MAX(value),"
                                    " COUNT(value) FROM reading"
                                    " WHERE rom = ?1 AND time BETWEEN ?3 AND ?4 AND field = ?2 AND value IS NOT NULL"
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
  const int rc = sqlite3_prepare_v2(db_,
                                    "SELECT MIN(time) FROM reading"
                                    " WHERE rom = ?1 AND time BETWEEN ?3 AND ?4 AND field = ?2 AND value IS NULL"
                                    " GROUP BY (time - ?3) / ?5 ORDER BY 1",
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
  const char* sql = rom.empty() ? "SELECT time, list, rom, name, field, value, mark FROM reading"
                                  " WHERE time BETWEEN ?1 AND ?2 ORDER BY time, rowid"
                                : "SELECT time, list, rom, name, field, value, mark FROM reading"
                                  " WHERE rom = ?3 AND time BETWEEN ?1 AND ?2 ORDER BY time, rowid";
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &q.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  sqlite3_bind_int64(q.stmt, 1, from);
  sqlite3_bind_int64(q.stmt, 2, to);
  if (!rom.empty()) sqlite3_bind_text(q.stmt, 3, rom.c_str(), -1, SQLITE_TRANSIENT);
  int step;
  Row row;
  while ((step = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    row.time = sqlite3_column_int64(q.stmt, 0);
    row.list = sqlite3_column_int(q.stmt, 1);
    row.rom = Text(q.stmt, 2);
    row.name = Text(q.stmt, 3);
    row.field = Text(q.stmt, 4);
    row.value.reset();
    if (sqlite3_column_type(q.stmt, 5) != SQLITE_NULL) row.value = sqlite3_column_double(q.stmt, 5);
    row.mark = Text(q.stmt, 6);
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
