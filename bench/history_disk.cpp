// The history on disk: 100 thermometers read every 15 s, recorded cycle by cycle as the
// program records them (one transaction a cycle, the roll-up step after it), into a fresh
// file in $KELVIX_BENCH_DIR (default /var/tmp/kelvix-bench-history-disk; it must be on a
// real disk, where /proc/self/io counts what reaches it).
//
//   Schema3      three days with one raw day and two of 5-minute intervals: the first days
//                fill the tiers, the third records, rolls an hour of raw readings into
//                5-minute intervals every hour and an hour of those into an hourly one.
//                Measured over the third day.
//   FirstSchema  one day in the first schema's layout (a text row per value, its two
//                indexes), written the way it was: the before figure.
//   Program      the program's own recording: the readings of each cycle through the
//                readings feed to the recorder (StartHistory), its roll-up steps and the
//                chart's intervals, and the checkpoint thread folding the write-ahead log
//                in, on the program's clock (virtual, a cycle every 15 s), into a file of
//                its own with the same retention as Schema3; DAYS days (3, and 30: a
//                month, some ten minutes), measured over the last. Counters also:
//                wal_max_mb, the longest the log file was after a cycle over the whole run,
//                and readings_kept, the readings the file holds (raw ones and the counts of
//                the tiers) over those recorded (1: every one).
//
// Counters: raw_bytes_per_reading (the raw tiers' pages, dbstat, over their readings),
// five_minute_bytes_per_row, hourly_bytes_per_row, written_mb_per_day (write_bytes of
// /proc/self/io: what reached the block layer), wchar_mb_per_day (what was handed to
// write()), year_gb (a year at the defaults: 90 raw days, 5-minute intervals to 180 days,
// hourly ones for the rest, from the measured sizes), file_mb (the file and its log at the end).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
constexpr int kCyclesPerDay = 86400 / kPeriod;
constexpr std::int64_t kStart = 1797120000;  // 2026-12-13 00:00 UTC

std::filesystem::path Folder() {
  const char* dir = std::getenv("KELVIX_BENCH_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path("/var/tmp/kelvix-bench-history-disk");
}

struct Io {
  double wchar = 0, writeBytes = 0;
};
Io ReadIo() {
  Io io;
  std::ifstream in("/proc/self/io");
  std::string key;
  double value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") io.wchar = value;
    if (key == "write_bytes:") io.writeBytes = value;
  }
  return io;
}

std::string RomOf(int device) {
  char rom[17];
  std::snprintf(rom, sizeof rom, "28%012X00", 0x1000 + device);
  return rom;
}

double FileBytes(const std::filesystem::path& path) {
  double bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path.string() + suffix, ec);
    if (!ec) bytes += static_cast<double>(size);
  }
  return bytes;
}

double Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  double value = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_double(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

std::vector<history::Row> Cycle(std::int64_t t, int cycle) {
  std::vector<history::Row> rows;
  for (int d = 0; d < kDevices; ++d)
    rows.push_back({t, 1, RomOf(d), "sensor " + std::to_string(d), "temperature",
                    15.0 + ((cycle + d * 7) % 160) * 0.0625, ""});
  return rows;
}

void BM_HistorySchema3(benchmark::State& state) {
  std::filesystem::create_directories(Folder());
  const auto path = Folder() / "schema3.db";
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  history::Retention retention;
  retention.days = 1;
  retention.fiveMinuteDays = 2;
  retention.hourlyDays = 0;
  for (auto _ : state) {
    history::HistoryDb db(path.string(), history::HistoryDb::Mode::Write);
    Io before{};
    for (int cycle = 0; cycle < 3 * kCyclesPerDay; ++cycle) {
      if (cycle == 2 * kCyclesPerDay) before = ReadIo();
      const std::int64_t t = kStart + static_cast<std::int64_t>(cycle) * kPeriod;
      db.Record(Cycle(t, cycle));
      db.RollUp(history::CutoffsAt(t, retention));
    }
    const Io after = ReadIo();
    state.counters["written_mb_per_day"] = (after.writeBytes - before.writeBytes) / 1e6;
    state.counters["wchar_mb_per_day"] = (after.wchar - before.wchar) / 1e6;
  }
  const std::string p = path.string();
  const double rawRows = Query(p, "SELECT COUNT(*) FROM raw") + Query(p, "SELECT COUNT(*) FROM recent");
  const double rawBytes = Query(p, "SELECT SUM(pgsize) FROM dbstat WHERE name IN ('raw', 'recent')");
  const double perReading = rawBytes / rawRows;
  const double perFive = Query(p, "SELECT SUM(pgsize) FROM dbstat WHERE name = 'five_minute'") /
                         Query(p, "SELECT COUNT(*) FROM five_minute");
  const double perHour =
      Query(p, "SELECT SUM(pgsize) FROM dbstat WHERE name = 'hourly'") / Query(p, "SELECT COUNT(*) FROM hourly");
  state.counters["raw_bytes_per_reading"] = perReading;
  state.counters["file_mb"] = FileBytes(path) / 1e6;
  state.counters["five_minute_bytes_per_row"] = perFive;
  state.counters["hourly_bytes_per_row"] = perHour;
  const double readingsPerDay = static_cast<double>(kCyclesPerDay) * kDevices;
  const history::Retention defaults;
  state.counters["year_gb"] = (defaults.days * readingsPerDay * perReading +
                               (defaults.fiveMinuteDays - defaults.days) * (86400 / 300) * kDevices * perFive +
                               (365 - defaults.fiveMinuteDays) * 24 * kDevices * perHour) / 1e9;
}
BENCHMARK(BM_HistorySchema3)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HistoryFirstSchema(benchmark::State& state) {
  std::filesystem::create_directories(Folder());
  const auto path = Folder() / "schema1.db";
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(path.string().c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE reading(time INTEGER NOT NULL, list INTEGER NOT NULL, rom TEXT NOT NULL,"
                 " name TEXT NOT NULL, field TEXT NOT NULL, value REAL, mark TEXT);"
                 "CREATE INDEX reading_rom_time ON reading(rom, time, field, value);"
                 "CREATE INDEX reading_time ON reading(time);"
                 "CREATE TABLE device(rom TEXT PRIMARY KEY, name TEXT NOT NULL, last INTEGER NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* device = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO reading VALUES(?1, ?2, ?3, ?4, ?5, ?6, NULL)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO device(rom, name, last) VALUES(?1, ?2, ?3) ON CONFLICT(rom) DO UPDATE SET"
                       " name = excluded.name, last = excluded.last WHERE excluded.last >= device.last",
                       -1, &device, nullptr);
    const Io before = ReadIo();
    for (int cycle = 0; cycle < kCyclesPerDay; ++cycle) {
      const std::int64_t t = kStart + static_cast<std::int64_t>(cycle) * kPeriod;
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (const auto& row : Cycle(t, cycle)) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, row.time);
        sqlite3_bind_int(insert, 2, row.list);
        sqlite3_bind_text(insert, 3, row.rom.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, row.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, row.field.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 6, *row.value);
        sqlite3_step(insert);
        sqlite3_reset(device);
        sqlite3_bind_text(device, 1, row.rom.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(device, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(device, 3, row.time);
        sqlite3_step(device);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const Io after = ReadIo();
    sqlite3_finalize(insert);
    sqlite3_finalize(device);
    sqlite3_close(db);
    state.counters["written_mb_per_day"] = (after.writeBytes - before.writeBytes) / 1e6;
    state.counters["wchar_mb_per_day"] = (after.wchar - before.wchar) / 1e6;
  }
  const std::string p = path.string();
  const double rows = Query(p, "SELECT COUNT(*) FROM reading");
  state.counters["raw_bytes_per_reading"] =
      Query(p, "SELECT SUM(pgsize) FROM dbstat WHERE name IN ('reading', 'reading_rom_time', 'reading_time')") / rows;
  state.counters["file_bytes_per_reading"] = FileBytes(path) / rows;
}
BENCHMARK(BM_HistoryFirstSchema)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HistoryProgram(benchmark::State& state) {
  const auto folder = Folder() / "program";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto path = folder / history::kFileName;
  ResetSharedState();
  SetDataFolder(folder.string());
  MinMod.RegularCount = kDevices;
  for (int d = 0; d < kDevices; ++d) {
    MinMod.RegularTable[0][d] = "sensor " + std::to_string(d);
    MinMod.RegularTable[2][d] = RomOf(d);
  }
  // Local time is UTC, so that the day number 25569 is 1 January 1970.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  VirtualClock clock(LocalTime{static_cast<std::int32_t>(25569 + kStart / 86400), 0.0});
  InstallClock(&clock);
  history::Retention retention;
  retention.days = 1;
  retention.fiveMinuteDays = 2;
  retention.hourlyDays = 0;
  const int days = static_cast<int>(state.range(0));
  for (auto _ : state) {
    history::StartHistory(retention);
    Io before{};
    double walMax = 0;
    for (int cycle = 0; cycle < days * kCyclesPerDay; ++cycle) {
      if (cycle == (days - 1) * kCyclesPerDay) before = ReadIo();
      clock.Advance(kPeriod);
      for (int d = 0; d < kDevices; ++d)
        MinMod.RegularTable[5][d] = std::to_string(15.0 + ((cycle + d * 7) % 160) * 0.0625);
      FeedRegularReadings();
      // The next cycle comes 15 s later: what the checkpoint thread was asked has run by then.
      history::SettleHistoryLog();
      std::error_code ec;
      const auto wal = std::filesystem::file_size(path.string() + "-wal", ec);
      if (!ec) walMax = std::max(walMax, static_cast<double>(wal));
    }
    const Io after = ReadIo();
    state.counters["written_mb_per_day"] = (after.writeBytes - before.writeBytes) / 1e6;
    state.counters["wchar_mb_per_day"] = (after.wchar - before.wchar) / 1e6;
    state.counters["wal_max_mb"] = walMax / 1e6;
    state.counters["file_mb"] = FileBytes(path) / 1e6;
    const std::string p = path.string();
    state.counters["readings_kept"] =
        (Query(p, "SELECT COUNT(*) FROM sample") + Query(p, "SELECT SUM(count + failures) FROM summary")) /
        (static_cast<double>(days) * kCyclesPerDay * kDevices);
    history::StopHistory();
  }
  for (const std::string& notice : TakeNotices()) state.SkipWithError(notice.c_str());
  InstallClock(nullptr);
}
BENCHMARK(BM_HistoryProgram)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);
// A month: the log stays as short, and the file holds every reading.
BENCHMARK(BM_HistoryProgram)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
