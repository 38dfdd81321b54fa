// What the chart, the export and the web page read: buckets of readings, failure marks,
// the devices seen and every reading of a range.
#include "history/HistoryDb.h"

#include <sqlite3.h>

#include <string>

#include "history/HistoryDbInternal.h"

namespace kelvix::history {
namespace {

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

// Where the chart's intervals end (every reading before it is in them), or the range's
// start if that is later; the raw readings are read from there on.
const std::string kOverviewUntil = "COALESCE((SELECT time FROM chart_until), ?3)";
const std::string kOverviewEnd = "max(?3, " + kOverviewUntil + ")";

// The chart's intervals of one span (alias c) of the device's field within the range,
// before where they end, and after the last interval of `tier` in the series: those of
// hours that a roll-up step has moved into the tier of their span since they were made
// (they go at the next step that makes intervals) would count twice.
std::string ChartRows(std::int64_t span, const char* tier) {
  return std::string(" FROM series s JOIN ") + (span == kRollupSeconds ? "chart_hourly" : "chart_five_minute") +
         " c ON c.series = s.id AND c.time > COALESCE((SELECT MAX(time) FROM " + tier +
         " WHERE series = s.id), -9223372036854775807) WHERE s.rom = ?1 AND s.field = ?2 AND c.time >= ?3"
         " AND c.time <= ?4 AND c.time < " + kOverviewUntil;
}
// The tier of the same span as the chart's intervals.
const char* TierOf(std::int64_t span) { return span == kRollupSeconds ? "hourly" : "five_minute"; }

}  // namespace

using namespace detail;

std::vector<Bucket> HistoryDb::Buckets(const std::string& rom, const std::string& field, std::int64_t from,
                                       std::int64_t to, std::int64_t width) {
  Statement q;
  // Raw readings and rolled-up intervals alike: an interval counts with its first moment.
  const std::int64_t span = OverviewSpan(width);
  std::string sql;
  if (span == 0) {
    sql = "SELECT (t - ?3) / ?5 AS b, MIN(t), MAX(t), MIN(lo), MAX(hi), SUM(n), MAX(t + s) FROM ("
          " SELECT time AS t, value AS lo, value AS hi, 1 AS n, 0 AS s FROM sample"
          "  WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4 AND value IS NOT NULL"
          " UNION ALL SELECT time, min, max, count, span FROM summary"
          "  WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4 AND count > 0)"
          " GROUP BY b ORDER BY b";
  } else {
    // The chart's intervals of that span up to where they hold every reading, the raw
    // readings after it; the tiers of that span or longer throughout, and for hourly
    // buckets the 5-minute tier's hours that the chart's hourly intervals do not hold yet.
    sql = "SELECT (t - ?3) / ?5 AS b, MIN(t), MAX(t), MIN(lo), MAX(hi), SUM(n), MAX(t + s) FROM ("
          " SELECT time AS t, value AS lo, value AS hi, 1 AS n, 0 AS s FROM sample"
          "  WHERE rom = ?1 AND field = ?2 AND time BETWEEN " + kOverviewEnd + " AND ?4 AND value IS NOT NULL"
          " UNION ALL SELECT time, min, max, count, span FROM summary"
          "  WHERE rom = ?1 AND field = ?2 AND span >= " + std::to_string(span) +
          " AND time BETWEEN ?3 AND ?4 AND count > 0" +
          (span == kRollupSeconds ? " UNION ALL SELECT time, min, max, count, span FROM summary"
                                    "  WHERE rom = ?1 AND field = ?2 AND span < 3600 AND time BETWEEN " +
                                        kOverviewEnd + " AND ?4 AND count > 0"
                                  : std::string()) +
          " UNION ALL SELECT c.time, " + Decode("c.min") + ", " + Decode("c.max") + ", c.count, " +
          std::to_string(span) + ChartRows(span, TierOf(span)) + " AND c.count > 0) GROUP BY b ORDER BY b";
  }
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr);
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
  const std::int64_t span = OverviewSpan(width);
  std::string sql;
  if (span == 0) {
    sql = "SELECT MIN(t) FROM ("
          " SELECT time AS t FROM sample WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4 AND value IS NULL"
          " UNION ALL SELECT time FROM summary WHERE rom = ?1 AND field = ?2 AND time BETWEEN ?3 AND ?4"
          " AND failures > 0)"
          " GROUP BY (t - ?3) / ?5 ORDER BY 1";
  } else {
    // The same sources as the buckets'.
    sql = "SELECT MIN(t) FROM ("
          " SELECT time AS t FROM sample WHERE rom = ?1 AND field = ?2 AND time BETWEEN " + kOverviewEnd +
          " AND ?4 AND value IS NULL"
          " UNION ALL SELECT time FROM summary WHERE rom = ?1 AND field = ?2 AND span >= " + std::to_string(span) +
          " AND time BETWEEN ?3 AND ?4 AND failures > 0" +
          (span == kRollupSeconds ? " UNION ALL SELECT time FROM summary WHERE rom = ?1 AND field = ?2 AND span < 3600"
                                    " AND time BETWEEN " + kOverviewEnd + " AND ?4 AND failures > 0"
                                  : std::string()) +
          " UNION ALL SELECT c.time" + ChartRows(span, TierOf(span)) +
          " AND c.failures > 0) GROUP BY (t - ?3) / ?5 ORDER BY 1";
  }
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr);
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
  const std::int64_t span = OverviewSpan(width);
  std::string sql;
  if (span == 0) {
    sql = "SELECT MIN(time), MAX(time), mark = 'Parasit' AS parasite, COUNT(*) FROM sample"
          " WHERE rom = ?1 AND time BETWEEN ?3 AND ?4 AND field = ?2 AND value IS NULL"
          " GROUP BY (time - ?3) / ?5, parasite ORDER BY 1, 3";
  } else {
    // The marks read raw: each of the chart's intervals of an hour still raw that holds
    // some spans from its start to its end (within the range).
    const std::string last = "min(c.time + " + std::to_string(span - 1) + ", ?4)";
    const std::string chart = ChartRows(span, "five_minute") + " AND ";
    sql = "SELECT MIN(f), MAX(l), parasite, SUM(k) FROM ("
          " SELECT time AS f, time AS l, mark = 'Parasit' AS parasite, 1 AS k FROM sample"
          "  WHERE rom = ?1 AND time BETWEEN " + kOverviewEnd + " AND ?4 AND field = ?2 AND value IS NULL"
          " UNION ALL SELECT c.time, " + last + ", 0, c.errors" + chart + "c.errors > 0"
          " UNION ALL SELECT c.time, " + last + ", 1, c.parasites" + chart + "c.parasites > 0)"
          " GROUP BY (f - ?3) / ?5, parasite ORDER BY 1, 3";
  }
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr);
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

}  // namespace kelvix::history
