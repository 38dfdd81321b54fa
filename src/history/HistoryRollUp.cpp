// The roll-up: raw readings into 5-minute intervals, those into hourly ones, and hourly
// ones past their days deleted.
#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "history/HistoryDbInternal.h"

namespace kelvix::history {
namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

using namespace detail;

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
  // Nothing to roll up: the chart's intervals take the next hour.
  if (taken == 0) taken = OverviewStep(cutoffs.overview);
  return taken;
}

}  // namespace kelvix::history
