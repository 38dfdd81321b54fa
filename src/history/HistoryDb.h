#pragma once
// The history database: every reading that reached a result log, kept in an SQLite file
// in the data folder ("history.db"). Schema 3:
//
//   series(id INTEGER PRIMARY KEY, rom TEXT, list INTEGER, name TEXT, field TEXT,
//          scale REAL, step INTEGER)
//     one per ROM text (16 hex digits), field ("temperature", "vdd", "vad", "current"),
//     list (1 regular, 2 special) and row name at the time of the reading; a value of the
//     series stored as an INTEGER n stands for n * step / scale (the field's resolution);
//   raw(series, time, value) WITHOUT ROWID, key (series, time): time in UTC seconds since
//     1970 (the moment of the cycle or pass); value (no type affinity) an INTEGER in the
//     series' units, a REAL where the reading is no whole number of them, or the failure
//     mark as TEXT ("Err", "Parasit", "NO!");
//   recent(series, time, value): the same, the last hour's readings in arrival order,
//     moved into raw together;
//   five_minute, hourly(series, time, count, failures, min, max, sum, mean) WITHOUT ROWID:
//     the roll-up tiers, per series and interval starting at time: how many values and
//     failure marks, the minimum and maximum (stored as values are), and either the sum
//     in the series' units (when every value was a whole number of them) or the mean;
//   device(rom TEXT PRIMARY KEY, name TEXT, last INTEGER): every device seen, its latest
//     name and a time it was seen (written when the name changes, else at most hourly),
//     so that the chart can offer devices without scanning the readings;
//   chart_five_minute, chart_hourly(series, time, count, failures, errors, parasites, min,
//     max) WITHOUT ROWID: the chart's own intervals, derived from the tiers so that a long
//     range reads few rows: 5-minute ones of the hours still kept raw, hourly ones of the
//     hours still kept raw or as 5-minute intervals; failures counts every failure mark,
//     errors and parasites those read raw ("Err" or "NO!", "Parasit") while their hour is
//     still raw, as the chart's marks come from the raw readings alone. They hold every
//     reading before chart_until(time); a reading recorded before that moment lowers it,
//     and the hours from there on are made again;
//   views sample (raw readings decoded, with their series' columns), summary (the tiers
//     decoded, with span 300 or 3600) and reading (the first schema's columns, for the
//     operator's own queries).
//
// Files of schema 1 (one text row per value) and 2 (values as REAL, one hourly tier) are
// converted in place: opening for writing renames their tables at once (old_reading,
// old_raw, old_rollup), and MigrateStep moves them in small transactions, beside the
// recording; the views read old and new tables alike meanwhile. A reader of a file not
// converted yet reads it as it is.
//
// The file is marked as Kelvix's own (application_id, user_version); a file that is not,
// or that SQLite cannot read, is never written to.
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvix::history {

// "KLVX" as the file's application id.
inline constexpr std::int32_t kApplicationId = 0x4B4C5658;
inline constexpr int kSchemaVersion = 3;
// The roll-up tiers' intervals in seconds.
inline constexpr std::int64_t kFiveMinuteSeconds = 300;
inline constexpr std::int64_t kRollupSeconds = 3600;
// The chart's intervals are made for six hours (of UTC) at a time, once the six hours have
// been over for kOverviewSlack, so that the readings of a cycle under way are in.
inline constexpr std::int64_t kOverviewBatch = 6 * 3600;
inline constexpr std::int64_t kOverviewSlack = 600;
// `recent` moves into `raw` once it holds this many readings (an hour of 100 sensors every 15 s).
inline constexpr std::int64_t kRecentMoveRows = 24000;
inline constexpr const char* kFileName = "history.db";

// One value slot of a reading, as it goes into the table.
struct Value {
  std::string field;
  std::optional<double> value;  // empty: a failure mark
  std::string mark;
};

struct Row {
  std::int64_t time = 0;
  int list = 1;
  std::string rom;
  std::string name;
  std::string field;
  std::optional<double> value;
  std::string mark;
};

// A chart bucket: the readings of one device and field within [start, start + width).
struct Bucket {
  std::int64_t firstTime = 0, lastTime = 0;
  double min = 0, max = 0;
  int count = 0;
  // Where what the bucket holds ends: its last reading, or the end of its last rolled-up
  // interval (which counts at its start); 0: at lastTime.
  std::int64_t end = 0;
};
// The moment the readings of a bucket end.
inline std::int64_t EndOf(const Bucket& b) { return b.end > b.lastTime ? b.end : b.lastTime; }

// The failure marks of one device's field within one bucket, of one kind: the first and
// the last moment a slot held such a mark there, and how many did.
struct MarkSpan {
  std::int64_t firstTime = 0, lastTime = 0;
  bool parasite = false;  // "Parasit" (a parasite-powered sensor under the group method); else a failure
  int count = 0;
};

struct Device {
  std::string rom;
  std::string name;
};

// What went wrong, for one message to the operator.
class DbError : public std::exception {
 public:
  DbError(std::string text, int code) : text_(std::move(text)), code_(code) {}
  const char* what() const noexcept override { return text_.c_str(); }
  int code() const { return code_; }  // SQLite's primary result code
  // A file that is not ours or is damaged: never to be written again in this run.
  bool permanent() const;
  // The database is busy (another process holds the write lock): worth trying again later.
  bool busy() const;

 private:
  std::string text_;
  int code_;
};

class HistoryDb {
 public:
  enum class Mode { Write, Read };
  // Opens (Write: creates when missing or empty) the database at path; throws DbError with
  // the reason when the file cannot be used: not a database, not Kelvix's, of a newer
  // version, damaged, or (Read) missing.
  HistoryDb(const std::string& path, Mode mode);
  ~HistoryDb();
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  // One transaction: all rows or none. Throws DbError.
  void Record(const std::vector<Row>& rows);
  // The moments before which each tier gives way to the next: raw readings older than
  // `raw` become 5-minute intervals, those older than `fiveMinute` hourly ones, and hourly
  // ones older than `hourly` are deleted. kNever: never.
  // Hours that end before `overview` go into the chart's intervals.
  struct Cutoffs {
    static constexpr std::int64_t kNever = INT64_MIN;
    std::int64_t raw = kNever, fiveMinute = kNever, hourly = kNever;
    std::int64_t overview = kNever;
  };
  // One small step of the roll-up, in one transaction: the oldest hour of raw readings
  // that ends before `raw` becomes twelve 5-minute intervals per series; else the oldest
  // hour of 5-minute intervals before `fiveMinute` becomes an hourly one; else the oldest
  // day of hourly intervals before `hourly` is deleted; else the next six hours that end
  // before `overview` and are not in the chart's intervals yet go into them. Returns the
  // rows it took away or made (0: nothing was due).
  int RollUp(const Cutoffs& cutoffs);

  // Whether tables of an older schema are still being converted.
  bool MigrationPending();
  // Moves up to `rows` readings (or summary rows) of the older schema's tables into the
  // new ones, in one transaction; the last step drops the emptied tables. Returns how
  // many it moved (0: nothing left).
  int MigrateStep(int rows);

  // Per-bucket minimum and maximum of one device's field over [from, to], buckets of
  // `width` seconds counted from `from`. Buckets of 5 minutes or more are made from the
  // chart's intervals of that length where there are any (an interval counts at its
  // start), so that a year reads some 9000 rows a device instead of 550 000; the
  // failure moments and mark spans alike (a span of marks within an interval then runs
  // from its start to its end).
  std::vector<Bucket> Buckets(const std::string& rom, const std::string& field, std::int64_t from, std::int64_t to,
                              std::int64_t width);
  // The first moment of each bucket that holds failure marks.
  std::vector<std::int64_t> FailureMoments(const std::string& rom, const std::string& field, std::int64_t from,
                                           std::int64_t to, std::int64_t width);
  // The failure marks of one device's field over [from, to], in buckets of `width` seconds
  // counted from `from`: per bucket one span for "Parasit" marks and one for every other
  // mark ("Err", "NO!"), ordered by their first moments.
  std::vector<MarkSpan> MarkSpans(const std::string& rom, const std::string& field, std::int64_t from, std::int64_t to,
                                  std::int64_t width);
  std::vector<Device> Devices();
  // Every reading in [from, to] (of one ROM when rom is not empty), in time order; a
  // rolled-up interval as rows marked "min", "mean" and "max" and, if it held failure
  // marks, one without a value marked "failures N".
  void ForEach(std::int64_t from, std::int64_t to, const std::string& rom, const std::function<void(const Row&)>& row);

  // Closing will not fold the write-ahead log into the file: for a file found damaged,
  // which is then left exactly as it is.
  void LeaveFileAsItIs();
  // Leaves the write-ahead log's checkpoints to the caller: after each commit, `hook`
  // gets the log's length in pages.
  void OnCommit(std::function<void(int pages)> hook);

  sqlite3* handle() { return db_; }
  // Whether the queries read the chart's intervals (where the file has them); off, they
  // read the readings and tiers alone, as before there were any (benchmarks).
  void UseOverview(bool on) { useOverview_ = on; }

 private:
  void Open(Mode mode);
  void Exec(const char* sql);
  [[noreturn]] void Fail(const std::string& what, int code);
  sqlite3_stmt* Prepare(sqlite3_stmt*& cached, const char* sql);
  struct Series {
    std::int64_t id = 0;
    double scale = 1;
    std::int64_t step = 1;
  };
  Series SeriesOf(const Row& row);
  void MoveRecent();
  void BeginMigration();
  void MakeViews();
  void ReadOldSchema();
  bool HasTable(const char* name);
  int Changes(const std::string& sql, std::int64_t a, std::int64_t b);
  std::int64_t OldestTime(const char* table);
  void RollInto(const char* into, const std::string& partials, std::int64_t start, std::int64_t end);
  void Transaction(const std::function<void()>& work);
  void OpenOverview();
  int OverviewStep(std::int64_t before);
  // Which of the chart's intervals buckets of `width` seconds read: 0 none, else their span.
  std::int64_t OverviewSpan(std::int64_t width) const;

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* device_ = nullptr;
  sqlite3_stmt* series_ = nullptr;
  sqlite3_stmt* newSeries_ = nullptr;
  sqlite3_stmt* lowerOverview_ = nullptr;
  bool overview_ = false, useOverview_ = true;
  bool newSeries_added_ = false;
  std::map<std::string, Series> seriesIds_;
  std::map<std::string, std::pair<std::string, std::int64_t>> devicesWritten_;  // ROM: name, time written
  std::int64_t recentRows_ = 0;
  int schema_ = kSchemaVersion;
  std::function<void(int)> commitHook_;
};

// The path of the history file in the data folder.
std::string HistoryPath();

// A local day number (days since 30 December 1899, the time of day as the fraction) as
// UTC seconds since 1970, through the local time zone (the C library's mktime; in the
// hour that repeats when summer time ends, it picks one of the two moments).
std::int64_t EpochOfDayNumber(double dayNumber);
// UTC seconds as local ISO 8601 text, "2026-12-13T10:00:00".
std::string LocalIsoText(std::int64_t epoch);

}  // namespace kelvix::history
