// The chart's own intervals: 5-minute ones of the hours still kept raw and hourly ones of
// the hours still kept raw or as 5-minute intervals, so that a chart of a week or a year
// reads a few thousand rows a device instead of every reading of it. They are derived:
// made six hours at a time beside the roll-up, once the six hours are over, and taken away
// six hours at a time once the roll-up has moved their hours into the tier of the same
// length (the queries leave such intervals out meanwhile), so that every reading counts
// once in any one span and each series' pages are written once in six hours, not every
// hour. `chart_until` says up to where they hold every
// reading; the queries read the raw readings from there on.
#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <string>

#include "history/HistoryDbInternal.h"

namespace kelvix::history {
namespace {

using namespace detail;

// The rows of the chart's intervals `width` seconds long, each a partial interval:
// series, b (the interval's start), n values, f failure marks of which e errors and p
// "Parasit", lo and hi as stored and dlo and dhi as numbers, ai whether every value was a
// whole number of units. Raw readings of alias r:
std::string ChartRawPartials(const std::string& from, std::int64_t width) {
  const std::string w = std::to_string(width), number = "typeof(r.value)" + kIsNumber;
  return "SELECT r.series AS series, r.time - r.time % " + w + " AS b, " + number + " AS n, NOT " + number +
         " AS f, typeof(r.value) = 'text' AND r.value <> 'Parasit' AS e,"
         " typeof(r.value) = 'text' AND r.value = 'Parasit' AS p, CASE WHEN " + number + " THEN r.value END AS lo,"
         " CASE WHEN " + number + " THEN r.value END AS hi, " + Decode("r.value") + " AS dlo, " + Decode("r.value") +
         " AS dhi, typeof(r.value) <> 'real' AS ai FROM " + from + " r JOIN series s ON s.id = r.series";
}
// 5-minute intervals of alias f (their marks' kinds are not kept):
std::string ChartTierPartials(const std::string& from, std::int64_t width) {
  const std::string w = std::to_string(width);
  return "SELECT f.series AS series, f.time - f.time % " + w +
         " AS b, f.count AS n, f.failures AS f, 0 AS e, 0 AS p, f.min AS lo, f.max AS hi, " + Decode("f.min") +
         " AS dlo, " + Decode("f.max") + " AS dhi, f.count = 0 OR f.sum IS NOT NULL AS ai FROM " + from +
         " f JOIN series s ON s.id = f.series";
}
// The chart's own 5-minute intervals of alias c:
std::string ChartRowPartials(const std::string& from, std::int64_t width) {
  const std::string w = std::to_string(width);
  return "SELECT c.series AS series, c.time - c.time % " + w +
         " AS b, c.count AS n, c.failures AS f, c.errors AS e, c.parasites AS p, c.min AS lo, c.max AS hi, " +
         Decode("c.min") + " AS dlo, " + Decode("c.max") +
         " AS dhi, c.count = 0 OR typeof(c.min) = 'integer' AS ai FROM " + from + " c JOIN series s ON s.id = c.series";
}
std::string ChartInsert(const std::string& into, const std::string& partials) {
  return "INSERT INTO " + into +
         "(series, time, count, failures, errors, parasites, min, max)"
         " SELECT series, b, SUM(n), SUM(f), SUM(e), SUM(p),"
         " CASE WHEN SUM(n) = 0 THEN NULL WHEN MIN(ai) THEN MIN(lo) ELSE MIN(dlo) END,"
         " CASE WHEN SUM(n) = 0 THEN NULL WHEN MIN(ai) THEN MAX(hi) ELSE MAX(dhi) END"
         " FROM (" + partials + ") WHERE 1 GROUP BY series, b";
}

constexpr const char* kInHour = " WHERE series IN (SELECT id FROM series) AND time >= ?1 AND time < ?2";

}  // namespace

void HistoryDb::OpenOverview() {
  // A file of this schema made before there were chart intervals gets them (empty, to be
  // made from its oldest hour on) and the `reading` view's trigger that keeps them true.
  overview_ = true;
  if (HasTable("chart_until")) return;
  Transaction([this] {
    Exec(
        "CREATE TABLE IF NOT EXISTS chart_five_minute(series INTEGER NOT NULL, time INTEGER NOT NULL,"
        " count INTEGER NOT NULL, failures INTEGER NOT NULL, errors INTEGER NOT NULL, parasites INTEGER NOT NULL,"
        " min, max, PRIMARY KEY(series, time)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS chart_hourly(series INTEGER NOT NULL, time INTEGER NOT NULL,"
        " count INTEGER NOT NULL, failures INTEGER NOT NULL, errors INTEGER NOT NULL, parasites INTEGER NOT NULL,"
        " min, max, PRIMARY KEY(series, time)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS chart_until(time INTEGER NOT NULL);");
    MakeViews();
  });
}

std::int64_t HistoryDb::OverviewSpan(std::int64_t width) const {
  if (!overview_ || !useOverview_) return 0;
  if (width >= kRollupSeconds) return kRollupSeconds;
  if (width >= kFiveMinuteSeconds) return kFiveMinuteSeconds;
  return 0;
}

int HistoryDb::OverviewStep(std::int64_t before) {
  if (!overview_ || before == Cutoffs::kNever) return 0;
  int made = 0;
  Transaction([&] {
    Exec("INSERT INTO chart_until SELECT -9223372036854775807 - 1 WHERE NOT EXISTS (SELECT 1 FROM chart_until);"
         "DELETE FROM chart_until WHERE rowid NOT IN (SELECT MIN(rowid) FROM chart_until);");
    Statement until;
    if (sqlite3_prepare_v2(db_, "SELECT time FROM chart_until", -1, &until.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(until.stmt) != SQLITE_ROW)
      Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
    const std::int64_t from = sqlite3_column_int64(until.stmt, 0);
    sqlite3_reset(until.stmt);
    // The first reading at or after it that a finer tier holds: raw, recent or 5-minute.
    Statement next;
    if (sqlite3_prepare_v2(db_,
                           "SELECT MIN(t) FROM (SELECT (SELECT time FROM raw WHERE series = s.id AND time >= ?1"
                           " ORDER BY time LIMIT 1) AS t FROM series s UNION ALL SELECT (SELECT time FROM five_minute"
                           " WHERE series = s.id AND time >= ?1 ORDER BY time LIMIT 1) FROM series s"
                           " UNION ALL SELECT MIN(time) FROM recent WHERE time >= ?1)",
                           -1, &next.stmt, nullptr) != SQLITE_OK)
      Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
    sqlite3_bind_int64(next.stmt, 1, from);
    if (sqlite3_step(next.stmt) != SQLITE_ROW) Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
    const auto setUntil = [this](std::int64_t time) {
      Statement set;
      if (sqlite3_prepare_v2(db_, "UPDATE chart_until SET time = ?1", -1, &set.stmt, nullptr) != SQLITE_OK)
        Fail(sqlite3_errmsg(db_), SQLITE_ERROR);
      sqlite3_bind_int64(set.stmt, 1, time);
      const int rc = sqlite3_step(set.stmt);
      if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(db_), rc);
    };
    if (sqlite3_column_type(next.stmt, 0) == SQLITE_NULL) return;
    // From its hour to the end of its six hours.
    const std::int64_t start = IntervalOf(sqlite3_column_int64(next.stmt, 0), kRollupSeconds);
    const std::int64_t end = IntervalOf(start, kOverviewBatch) + kOverviewBatch;
    sqlite3_reset(next.stmt);
    if (end > before) {
      // Not over yet; the empty hours before it need no intervals.
      if (start > from) setUntil(start);
      return;
    }
    // The intervals of hours that the roll-up has moved into the tier of their span since
    // they were made go now, six hours of a series together (the queries leave them out
    // meanwhile): deleting them at each roll-up step would rewrite each series' pages
    // every hour.
    Exec("DELETE FROM chart_five_minute WHERE (series, time) IN (SELECT c.series, c.time FROM series s"
         " JOIN chart_five_minute c ON c.series = s.id AND c.time <= (SELECT MAX(time) FROM five_minute f"
         " WHERE f.series = s.id));"
         "DELETE FROM chart_hourly WHERE (series, time) IN (SELECT c.series, c.time FROM series s"
         " JOIN chart_hourly c ON c.series = s.id AND c.time <= (SELECT MAX(time) FROM hourly h"
         " WHERE h.series = s.id));");
    // Made anew: the hours may have been made before a reading came late.
    Changes(std::string("DELETE FROM chart_five_minute") + kInHour, start, end);
    Changes(std::string("DELETE FROM chart_hourly") + kInHour, start, end);
    const std::string raw = "(SELECT series, time, value FROM raw" + std::string(kInHour) +
                            " UNION ALL SELECT series, time, value FROM recent WHERE time >= ?1 AND time < ?2)";
    made = Changes(ChartInsert("chart_five_minute", ChartRawPartials(raw, kFiveMinuteSeconds)), start, end);
    // The hourly ones from the 5-minute ones just made and the tier's.
    made += Changes(ChartInsert("chart_hourly",
                                ChartRowPartials("(SELECT * FROM chart_five_minute" + std::string(kInHour) + ")",
                                                 kRollupSeconds) +
                                    " UNION ALL " +
                                    ChartTierPartials("(SELECT * FROM five_minute" + std::string(kInHour) + ")",
                                                      kRollupSeconds)),
                    start, end);
    setUntil(end);
    // Hours with readings make rows; hours whose readings all went make none and are
    // still a step.
    if (made == 0) made = 1;
  });
  return made;
}

}  // namespace kelvix::history
