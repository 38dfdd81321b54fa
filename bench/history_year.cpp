// Charts of long ranges on a year-sized history: 100 thermometers every 15 s kept at the
// defaults, 90 days of raw readings, 5-minute intervals to 180 days and hourly ones to a
// year (about 0.95 GB), generated once into $KELVIX_BENCH_DIR/year/history.db (default: a
// folder under the system's temporary folder) and kept for the next run; the chart's own
// intervals are made by the program's roll-up steps, as the recorder makes them.
//
//   WebChart/DAYS/OVERVIEW     what /api/history does for a range of DAYS ending now:
//                              open the file, 600 buckets' minimum and maximum and the
//                              failure moments of one device (another each time, so that
//                              no warm pages of it help);
//   WindowChart/DAYS/OVERVIEW  what the chart window does: the buckets and the mark spans.
//
// OVERVIEW 1 reads the chart's intervals; 0 reads as before there were any (the raw
// readings and the tiers), the before figure. Times are the thread's CPU.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/History.h"
#include "history/HistoryDb.h"

namespace {

using namespace kelvix;

constexpr int kDevices = 100;
constexpr int kPeriod = 15;
constexpr std::int64_t kEnd = 1797156000;  // 2026-12-13 10:00:00 UTC: the history ends there
constexpr int kBuckets = 600;

std::string RomOf(int device) {
  char rom[17];
  std::snprintf(rom, sizeof rom, "28%012X00", 0x2000 + device);
  return rom;
}

std::filesystem::path Path() {
  const char* dir = std::getenv("KELVIX_BENCH_DIR");
  return (dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "kelvix-bench-history") /
         "year" / history::kFileName;
}

std::int64_t Scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return value;
}

// The value of device d at time t in 1/16 °C: 20 °C and a slow wave.
std::int64_t Units(int d, std::int64_t t) { return 320 + d + (t / 60) % 97; }

void EnsureYear() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string path = Path().string();
  const history::Retention retention;  // the defaults: 90, 180 and 0 days
  const auto cutoffs = history::CutoffsAt(kEnd, retention);
  {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      history::HistoryDb db(path, history::HistoryDb::Mode::Write);
      // Made to the last six hours that are over (kEnd is 10:00 UTC: 06:00 to 12:00 are not).
      if (Scalar(db.handle(), "SELECT time FROM chart_until") == kEnd - 4 * 3600) return;
    }
  }
  std::filesystem::create_directories(Path().parent_path());
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  std::fprintf(stderr, "history_year: generating a year of %d devices into %s ...\n", kDevices, path.c_str());
  history::HistoryDb db(path, history::HistoryDb::Mode::Write);
  sqlite3* h = db.handle();
  sqlite3_exec(h, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  sqlite3_stmt* series = nullptr;
  sqlite3_stmt* raw = nullptr;
  sqlite3_stmt* five = nullptr;
  sqlite3_stmt* hourly = nullptr;
  sqlite3_prepare_v2(h,
                     "INSERT INTO series(id, rom, list, name, field, scale, step)"
                     " VALUES(?1, ?2, 1, ?3, 'temperature', 16, 1)",
                     -1, &series, nullptr);
  sqlite3_prepare_v2(h, "INSERT INTO raw(series, time, value) VALUES(?1, ?2, ?3)", -1, &raw, nullptr);
  sqlite3_prepare_v2(h, "INSERT INTO five_minute VALUES(?1, ?2, ?3, 0, ?4, ?5, ?6, NULL)", -1, &five, nullptr);
  sqlite3_prepare_v2(h, "INSERT INTO hourly VALUES(?1, ?2, ?3, 0, ?4, ?5, ?6, NULL)", -1, &hourly, nullptr);
  const std::int64_t year = kEnd - 365 * 86400;
  const std::int64_t fiveFrom = cutoffs.fiveMinute, rawFrom = cutoffs.raw;  // whole hours: kEnd is one
  // One interval's figures from the readings it stands for, as the roll-up makes them.
  const auto interval = [](sqlite3_stmt* stmt, int d, std::int64_t start, std::int64_t span) {
    std::int64_t lo = 1 << 30, hi = -(1 << 30), sum = 0, n = 0;
    for (std::int64_t t = start; t < start + span; t += kPeriod, ++n) {
      const std::int64_t v = Units(d, t);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
    sqlite3_reset(stmt);
    sqlite3_bind_int(stmt, 1, d + 1);
    sqlite3_bind_int64(stmt, 2, start);
    sqlite3_bind_int64(stmt, 3, n);
    sqlite3_bind_int64(stmt, 4, lo);
    sqlite3_bind_int64(stmt, 5, hi);
    sqlite3_bind_int64(stmt, 6, sum);
    sqlite3_step(stmt);
  };
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  for (int d = 0; d < kDevices; ++d) {
    const std::string rom = RomOf(d), name = "Temp " + std::to_string(d);
    sqlite3_reset(series);
    sqlite3_bind_int(series, 1, d + 1);
    sqlite3_bind_text(series, 2, rom.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(series, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(series);
    for (std::int64_t t = year; t < fiveFrom; t += 3600) interval(hourly, d, t, 3600);
    for (std::int64_t t = fiveFrom; t < rawFrom; t += 300) interval(five, d, t, 300);
    for (std::int64_t t = rawFrom; t < kEnd; t += kPeriod) {
      sqlite3_reset(raw);
      sqlite3_bind_int(raw, 1, d + 1);
      sqlite3_bind_int64(raw, 2, t);
      sqlite3_bind_int64(raw, 3, Units(d, t));
      sqlite3_step(raw);
    }
    sqlite3_exec(h, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(h, "COMMIT; INSERT INTO device SELECT rom, name, 0 FROM series", nullptr, nullptr, nullptr);
  for (sqlite3_stmt* stmt : {series, raw, five, hourly}) sqlite3_finalize(stmt);
  // The chart's intervals, an hour a step, as the recorder's roll-up steps make them.
  int steps = 0;
  while (db.RollUp(cutoffs) > 0)
    if (++steps % 500 == 0) std::fprintf(stderr, "history_year: %d hours of chart intervals made\n", steps);
  sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

void Chart(benchmark::State& state, bool window) {
  EnsureYear();
  const std::int64_t days = state.range(0);
  const std::int64_t from = kEnd - days * 86400, to = kEnd;
  const std::int64_t width = (to - from + kBuckets) / kBuckets;  // as /api/history has it
  std::size_t buckets = 0;
  int device = 0;
  for (auto _ : state) {
    history::HistoryDb db(Path().string(), history::HistoryDb::Mode::Read);
    db.UseOverview(state.range(1) != 0);
    const std::string rom = RomOf(device++ % kDevices);
    buckets = db.Buckets(rom, "temperature", from, to, width).size();
    if (window) {
      benchmark::DoNotOptimize(db.MarkSpans(rom, "temperature", from, to, width));
    } else {
      benchmark::DoNotOptimize(db.FailureMoments(rom, "temperature", from, to, width));
    }
  }
  state.counters["buckets"] = static_cast<double>(buckets);
}

void WebChart(benchmark::State& state) { Chart(state, false); }
void WindowChart(benchmark::State& state) { Chart(state, true); }
BENCHMARK(WebChart)->ArgsProduct({{7, 90, 365}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WindowChart)->ArgsProduct({{7, 90, 365}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
