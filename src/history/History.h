#pragma once
// Recording: a listener on the readings feed that keeps every reading in the history
// database. It never fails or stops the polling: a database that cannot be written is
// reported once as a notice, and the logs go on as before.
#include <cstdint>
#include <string>
#include <vector>

#include "feed/ReadingsFeed.h"
#include "history/HistoryDb.h"

namespace kelvix::history {

inline constexpr int kDefaultDays = 90;

// Opens (or creates, or migrates from the first schema) the history file in the data
// folder and starts recording, keeping `days` days of raw readings and their hourly
// roll-up after that; 0 keeps nothing and creates no file. Returns whether history
// is recorded; when it cannot be, the reason has been posted as a notice.
bool StartHistory(int days);
void StopHistory();
// Whether readings are being recorded now.
bool HistoryRecording();

// The table rows of one feed call: the fields each family has (a DS18x20 its temperature,
// a DS2438 temperature, VDD, VAD and current), empty slots left out, a slot that is not a
// number kept as a mark. Rows of other families carry no readings of their own.
std::vector<Row> RowsOf(const FedReadings& readings);

// Passed to HistoryDb::Prune, whose step is one roll-up hour whatever this says; steps run
// after the cycles' transactions until nothing older than the kept days is left.
inline constexpr int kPruneBatch = 500;

}  // namespace kelvix::history
