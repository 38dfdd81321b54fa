#pragma once
// Recording: a listener on the readings feed that keeps every reading in the history
// database. It never fails or stops the polling: a database that cannot be written is
// reported once as a notice, and the logs go on as before.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "feed/ReadingsFeed.h"
#include "history/HistoryDb.h"

namespace kelvix::history {

inline constexpr int kDefaultDays = 90;
inline constexpr int kDefaultFiveMinuteDays = 180;
inline constexpr int kDefaultHourlyDays = 0;

// How long each tier is kept, in days counted back from now: raw readings for `days`
// (0: no history at all), then 5-minute intervals until `fiveMinuteDays` (0: for as long
// as the file is kept), then hourly ones until `hourlyDays` (0: as long as the file).
struct Retention {
  int days = kDefaultDays;
  int fiveMinuteDays = kDefaultFiveMinuteDays;
  int hourlyDays = kDefaultHourlyDays;
};

// Opens (or creates) the history file in the data folder and starts recording, keeping
// the tiers as `retention` says; days 0 keeps nothing and creates no file. A file of an
// older schema is converted beside the recording, on a thread of its own. Returns whether
// history is recorded; when it cannot be, the reason has been posted as a notice.
bool StartHistory(const Retention& retention);
bool StartHistory(int days);
void StopHistory();
// Whether readings are being recorded now.
bool HistoryRecording();

// The table rows of one feed call: the fields each family has (a DS18x20 its temperature,
// a DS2438 temperature, VDD, VAD and current), empty slots left out, a slot that is not a
// number kept as a mark. Rows of other families carry no readings of their own.
std::vector<Row> RowsOf(const FedReadings& readings);

// Whether a file of an older schema is still being converted.
bool HistoryConverting();

// The roll-up's moments for `now` (UTC seconds) under `retention`.
HistoryDb::Cutoffs CutoffsAt(std::int64_t now, const Retention& retention);

// The write-ahead log's upkeep: a passive checkpoint after a commit that leaves the log at
// least checkpointBytes long, or `interval` after the last one (on the program's clock);
// a truncating one when no commit has come for `quiet` (real time). Set before
// StartHistory (tests use shorter times).
struct LogUpkeep {
  std::int64_t checkpointBytes = 1 << 20;
  std::chrono::milliseconds interval = std::chrono::minutes(15);
  std::chrono::milliseconds quiet = std::chrono::minutes(1);
};
void SetLogUpkeep(const LogUpkeep& upkeep);
// Waits until the checkpoint that the commits so far asked for has run (tests and
// benchmarks; the program never waits for one).
void SettleHistoryLog();

// Readings (or summary rows) a conversion step moves in one transaction.
inline constexpr int kMigrateRows = 5000;

}  // namespace kelvix::history
