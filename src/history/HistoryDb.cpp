// The history database's life: opening and closing, errors, transactions and statements;
// and the data folder's history path and the day numbers' local times.
#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "history/HistoryDbInternal.h"
#include "lists/Files.h"

namespace kelvix::history {
using namespace detail;

// The recorder turns history off on these codes and only reports the others, retrying at later
// feeds.
bool DbError::permanent() const {
  return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB || code_ == SQLITE_FORMAT || code_ == SQLITE_MISMATCH;
}

// Migrator treats these codes as "try again in a second" rather than giving up.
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

void HistoryDb::Transaction(const std::function<void()>& work) {
  // Inside a transaction of the caller's (a benchmark's, rolled back), a savepoint.
  const bool nested = !sqlite3_get_autocommit(db_);
  // BEGIN IMMEDIATE takes the write lock at once, so a busy file fails before work runs rather
  // than halfway through it.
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

// Binds `a` and `b` to ?1 and ?2, steps through any rows, and returns the number of rows the
// statement changed.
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

void HistoryDb::OnCommit(std::function<void(int pages)> hook) {
  commitHook_ = std::move(hook);
  // Automatic checkpoints are turned off so that the hook's receiver decides when the log is
  // folded in.
  Exec("PRAGMA wal_autocheckpoint=0");
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) {
        // This runs on the committing thread after each commit, with the log's length in pages.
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
  sqlite3_finalize(lowerOverview_);
  sqlite3_close_v2(db_);
}

void HistoryDb::Fail(const std::string& what, int code) {
  std::string text = path_ + ": " + what;
  // `code & 0xFF` reduces extended codes to primary ones, so SQLITE_BUSY_SNAPSHOT is counted as
  // busy().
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
    // Each statement is prepared once; the reset and the cleared bindings keep earlier values out
    // of its next use.
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached, nullptr);
    if (rc != SQLITE_OK) Fail(sqlite3_errmsg(db_), rc);
  }
  sqlite3_reset(cached);
  sqlite3_clear_bindings(cached);
  return cached;
}

std::string HistoryPath() { return (std::filesystem::path(DataFolder()) / kFileName).string(); }

// Day numbers count days from 30 December 1899, and the fraction is the time of day: 1.25 gives 31
// December 1899 06:00:00 local. A fraction that rounds to 86400 seconds gives hour 24, which
// mktime carries into the next day.
std::int64_t EpochOfDayNumber(double dayNumber) {
  const double whole = std::floor(dayNumber);
  const auto seconds = static_cast<int>(std::llround((dayNumber - whole) * 86400.0));
  // First the calendar date (noon is never skipped or repeated), then the wall-clock time
  // on it, so that the zone's offset is the one in force at that time of day.
  std::tm date{};
  date.tm_year = -1;  // 1899
  date.tm_mon = 11;
  // mktime normalizes an oversized mday into the right month and year.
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
