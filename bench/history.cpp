// The history at full size: 100 thermometers read every 15 s for 30 days (17 280 000
// readings), generated once into $KELVIX_BENCH_DIR/history.db (default: a folder under the
// system's temporary folder) and kept there for the next run. Measured on it:
//   RecordCycle   one regular cycle of 100 readings reaching the history through the feed
//                 (one transaction, with the pruning step that follows it); wall time,
//                 as the tick feels it, with max_ms the slowest cycle (a WAL checkpoint);
//   RollUpStep    one roll-up step when there are old readings to roll up: an hour of
//                 raw readings into 5-minute intervals;
//   WeekChart     opening the file and querying one device's week for the chart: the
//                 per-bucket minimum and maximum and the failure moments;
// Counter db_mb: the size of the file with its write-ahead log.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "feed/ReadingsFeed.h"
#include "history/History.h"
#include "history/HistoryDb.h"
#include "lists/Files.h"
#include "network/StartUp.h"

namespace {

using namespace kelvix;

constexpr int kDevices = 100;
constexpr int kPeriod = 15;
constexpr int kDays = 30;
// The history ends at 2025-12-09 10:00:00 UTC, day 46000 at 10:00.
constexpr LocalTime kEnd{46000, 10 * 3600.0};

std::string RomOf(int device) {
  char rom[17];
  std::snprintf(rom, sizeof rom, "28%012X00", 0x1000 + device);
  return rom;
}

std::filesystem::path Folder() {
  const char* dir = std::getenv("KELVIX_BENCH_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "kelvix-bench-history";
}

double SizeMb() {
  double bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(Folder() / (std::string(history::kFileName) + suffix), ec);
    if (!ec) bytes += static_cast<double>(size);
  }
  return bytes / 1e6;
}

std::int64_t EndEpoch() { return history::EpochOfDayNumber(kEnd.day + kEnd.seconds / 86400); }

// Makes the 30 days once: through the program's own schema, then filled in large
// transactions straight into the raw tier (the generation is not what is measured).
void EnsureHistory() {
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::create_directories(Folder());
  SetDataFolder(Folder().string());
  const std::string path = history::HistoryPath();
  const std::int64_t end = EndEpoch(), start = end - kDays * 86400;
  const std::int64_t wanted = static_cast<std::int64_t>(kDays) * 86400 / kPeriod * kDevices;
  {
    history::HistoryDb db(path, history::HistoryDb::Mode::Write);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db.handle(), "SELECT COUNT(*) FROM raw WHERE time < ?1", -1, &count, nullptr);
    sqlite3_bind_int64(count, 1, end);
    sqlite3_step(count);
    const std::int64_t have = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    if (have == wanted) return;
  }
  std::filesystem::remove(path);
  std::fprintf(stderr, "history bench: generating %lld readings into %s ...\n", static_cast<long long>(wanted),
               path.c_str());
  history::HistoryDb db(path, history::HistoryDb::Mode::Write);
  sqlite3* h = db.handle();
  sqlite3_exec(h, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  // Straight into the raw tier, a device after another, in 1/16 °C as recording stores them.
  sqlite3_stmt* series = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(h, "INSERT INTO series(id, rom, list, name, field, scale, step) VALUES(?1, ?2, 1, ?3, 'temperature', 16, 1)",
                     -1, &series, nullptr);
  sqlite3_prepare_v2(h, "INSERT INTO raw(series, time, value) VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  for (int d = 0; d < kDevices; ++d) {
    const std::string rom = RomOf(d), name = "Temp " + std::to_string(d);
    sqlite3_reset(series);
    sqlite3_bind_int(series, 1, d + 1);
    sqlite3_bind_text(series, 2, rom.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(series, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(series);
    for (std::int64_t t = start; t < end; t += kPeriod) {
      sqlite3_reset(insert);
      sqlite3_bind_int(insert, 1, d + 1);
      sqlite3_bind_int64(insert, 2, t);
      sqlite3_bind_int64(insert, 3, 320 + d + (t / 60) % 97);  // 20 °C + (d + minute % 97) / 16
      sqlite3_step(insert);
    }
    sqlite3_exec(h, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(series);
  sqlite3_finalize(insert);
  sqlite3_exec(h, "INSERT INTO device SELECT rom, name, 0 FROM series; PRAGMA wal_checkpoint(TRUNCATE)", nullptr,
               nullptr, nullptr);
}

// A regular list of the 100 devices with their readings, as after a cycle.
void FillRegularList() {
  ResetSharedState();
  MinMod.RegularCount = kDevices;
  for (int d = 0; d < kDevices; ++d) {
    MinMod.RegularTable[0][d] = "Temp " + std::to_string(d);
    MinMod.RegularTable[2][d] = RomOf(d);
    MinMod.RegularTable[5][d] = "21.0625";
  }
}

void RecordCycle(benchmark::State& state) {
  EnsureHistory();
  VirtualClock clock(kEnd);
  InstallClock(&clock);
  SetDataFolder(Folder().string());
  FillRegularList();
  history::StartHistory(90);
  double slowest = 0;
  for (auto _ : state) {
    clock.Advance(kPeriod);
    const auto begin = std::chrono::steady_clock::now();
    FeedRegularReadings();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (ms > slowest) slowest = ms;
    state.SetIterationTime(ms / 1000);
  }
  for (const std::string& notice : TakeNotices()) state.SkipWithError(notice.c_str());
  history::StopHistory();
  // What the cycles added is taken out again, so that every run starts from the same file.
  {
    history::HistoryDb db(history::HistoryPath(), history::HistoryDb::Mode::Write);
    const std::string after = std::to_string(EndEpoch());
    const std::string sql = "DELETE FROM recent WHERE time >= " + after + "; DELETE FROM raw WHERE time >= " + after +
                            "; PRAGMA wal_checkpoint(TRUNCATE)";
    sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, nullptr);
  }
  InstallClock(nullptr);
  state.counters["max_ms"] = slowest;
  state.counters["db_mb"] = SizeMb();
}
BENCHMARK(RecordCycle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

void RollUpStep(benchmark::State& state) {
  EnsureHistory();
  SetDataFolder(Folder().string());
  history::HistoryDb db(history::HistoryPath(), history::HistoryDb::Mode::Write);
  // Deletes inside a transaction that is rolled back at the end: the file stays as it was.
  sqlite3_exec(db.handle(), "BEGIN", nullptr, nullptr, nullptr);
  history::Retention retention;
  retention.days = 20;
  const auto cutoffs = history::CutoffsAt(EndEpoch(), retention);
  for (auto _ : state) benchmark::DoNotOptimize(db.RollUp(cutoffs));
  sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}
BENCHMARK(RollUpStep)->Iterations(200)->Unit(benchmark::kMillisecond);

void WeekChart(benchmark::State& state) {
  EnsureHistory();
  SetDataFolder(Folder().string());
  const std::int64_t to = EndEpoch(), from = to - 7 * 86400, width = 7 * 86400 / 600;
  std::size_t buckets = 0;
  int device = 0;
  for (auto _ : state) {
    history::HistoryDb db(history::HistoryPath(), history::HistoryDb::Mode::Read);
    const std::string rom = RomOf(device++ % kDevices);  // another device each time: no warm pages to lean on
    buckets = db.Buckets(rom, "temperature", from, to, width).size();
    benchmark::DoNotOptimize(db.FailureMoments(rom, "temperature", from, to, width));
  }
  state.counters["buckets"] = static_cast<double>(buckets);
  state.counters["db_mb"] = SizeMb();
}
BENCHMARK(WeekChart)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
