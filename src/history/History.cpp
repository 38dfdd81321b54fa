#include "history/History.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <utility>

#include "bus/Clock.h"

namespace kelvix::history {
namespace {

// Rows kept in memory while the file is busy or cannot be written for a while (a few
// cycles of a full list), so that a short lock loses nothing.
constexpr std::size_t kMaxPending = 5000;
// After a pruning step that found nothing more to delete, the next look comes this much later.
constexpr std::int64_t kPruneRest = 600;

struct Recorder {
  std::unique_ptr<HistoryDb> db;
  int listener = 0;
  int days = 0;
  std::vector<Row> pending;
  std::string problem;  // the problem last reported, so that each is reported once
  std::int64_t pruneRestUntil = 0;
};

Recorder recorder;

void Report(const std::string& text) {
  if (text == recorder.problem) return;
  recorder.problem = text;
  PostNotice(text);
}

void Close() {
  if (recorder.listener) RemoveReadingsListener(recorder.listener);
  recorder.listener = 0;
  recorder.db.reset();
  recorder.pending.clear();
}

void Prune(std::int64_t now) {
  if (recorder.days <= 0 || now < recorder.pruneRestUntil) return;
  const std::int64_t cutoff = now - static_cast<std::int64_t>(recorder.days) * 86400;
  if (recorder.db->Prune(cutoff, kPruneBatch) < kPruneBatch) recorder.pruneRestUntil = now + kPruneRest;
}

void OnReadings(const FedReadings& readings) {
  if (!recorder.db) return;
  std::vector<Row> rows = RowsOf(readings);
  recorder.pending.insert(recorder.pending.end(), std::make_move_iterator(rows.begin()),
                          std::make_move_iterator(rows.end()));
  if (recorder.pending.size() > kMaxPending)
    recorder.pending.erase(recorder.pending.begin(),
                           recorder.pending.begin() + static_cast<std::ptrdiff_t>(recorder.pending.size() - kMaxPending));
  try {
    recorder.db->Record(recorder.pending);
    recorder.pending.clear();
    recorder.problem.clear();
    Prune(EpochOfDayNumber(readings.dayNumber));
  } catch (const DbError& error) {
    if (error.permanent()) {
      Report(std::string("history off: ") + error.what() + "; the file is left as it is");
      Close();
    } else {
      Report(std::string("history not written: ") + error.what() + "; the logs go on");
    }
  }
}

std::optional<double> Number(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

int Family(const std::string& rom) {
  int family = -1;
  if (rom.size() < 2) return family;
  const auto [at, ec] = std::from_chars(rom.data(), rom.data() + 2, family, 16);
  return ec == std::errc() && at == rom.data() + 2 ? family : -1;
}

}  // namespace

std::vector<Row> RowsOf(const FedReadings& readings) {
  static const char* const kMonitorFields[] = {"temperature", "vdd", "vad", "current"};
  const std::int64_t time = EpochOfDayNumber(readings.dayNumber);
  std::vector<Row> rows;
  for (const FedRow& fed : readings.rows) {
    const int family = Family(fed.rom);
    const int fields = family == 0x26 ? 4 : (family == 0x28 || family == 0x10) ? 1 : 0;
    for (int k = 0; k < fields; ++k) {
      const std::string& slot = fed.values[static_cast<std::size_t>(k)];
      if (slot.empty()) continue;
      Row row;
      row.time = time;
      row.list = static_cast<int>(readings.list);
      row.rom = fed.rom;
      row.name = fed.name;
      row.field = kMonitorFields[k];
      row.value = Number(slot);
      if (!row.value) row.mark = slot;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

bool StartHistory(int days) {
  StopHistory();
  recorder.problem.clear();
  recorder.days = days;
  if (days <= 0) return false;
  try {
    recorder.db = std::make_unique<HistoryDb>(HistoryPath(), HistoryDb::Mode::Write);
  } catch (const DbError& error) {
    Report(std::string("history off: ") + error.what() + (error.permanent() ? "; the file is left as it is" : ""));
    return false;
  }
  recorder.pruneRestUntil = 0;
  recorder.listener = AddReadingsListener(OnReadings);
  return true;
}

void StopHistory() { Close(); }

bool HistoryRecording() { return recorder.db != nullptr; }

}  // namespace kelvix::history
