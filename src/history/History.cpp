#include "history/History.h"

#include <sqlite3.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "bus/Clock.h"

namespace kelvix::history {
namespace {

// Rows kept in memory while the file is busy or cannot be written for a while (a few
// cycles of a full list), so that a short lock loses nothing.
constexpr std::size_t kMaxPending = 5000;
// After a roll-up step that found nothing due, the next look comes this much later.
constexpr std::int64_t kRollUpRest = 600;

// One writer at a time in this process: the recorder's transactions and the conversion's
// steps take turns, so that neither finds the file busy. The recorder never waits for a
// step: it keeps its rows and says so, and the conversion lets it go first at its next feed.
// A truncating checkpoint takes a turn too, only when it finds the file free.
std::mutex writing;
std::atomic<bool> recorderWaiting{false};

LogUpkeep upkeep;

// Folds the write-ahead log into the file on a thread of its own, with a connection of its
// own: a checkpoint copies pages and waits for the disk, which a tick must not. After a
// commit that leaves the log at least upkeep.checkpointBytes long, or upkeep.interval after
// the last one asked for, a passive one: the recorder's next commit never waits for it, and
// once the whole log is in the file that commit starts the log afresh from its beginning,
// so the log file keeps its length and is written over. When no commit has come for
// upkeep.quiet (the polling stopped, a long cycle), a truncating one: the log file goes
// back to nothing, taken only while this process writes nothing else.
class Checkpointer {
 public:
  Checkpointer(std::string path, int pageBytes)
      : path_(std::move(path)), pageBytes_(pageBytes), thread_([this] { Run(); }) {}
  ~Checkpointer() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // After each commit of the recorder (polling thread): the log's length in pages. The
  // interval is on the program's clock, as the cycles are (virtual in tests and benchmarks).
  void Committed(int pages) {
    const double now = ProgramSeconds();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      lastCommit_ = Clock::now();
      if (pages <= 0) return;
      const bool wasHeld = held_;
      held_ = true;  // the thread, if it sleeps without a time, now waits for a quiet while
      if (now < lastDue_) lastDue_ = now;  // the clock was set back
      const double interval = static_cast<double>(upkeep.interval.count()) / 1000.0;
      if (static_cast<std::int64_t>(pages) * pageBytes_ >= upkeep.checkpointBytes || now - lastDue_ >= interval) {
        lastDue_ = now;
        due_ = true;
      } else if (wasHeld) {
        return;
      }
    }
    wake_.notify_one();
  }
  // Waits until what was due has been done.
  void Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [this] { return started_ && ((!due_ && !working_) || !open_); });
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double ProgramSeconds() { return DayNumberNow() * 86400.0; }

  void Run() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
    if (db) sqlite3_busy_timeout(db, 0);
    // The connection reads the file once before its first checkpoint: until it has, it
    // knows no log to fold in, and a checkpoint asked of it would do nothing at all.
    bool read = false;
    const auto ready = [&] {
      if (db && !read)
        read = sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
      return read;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    open_ = db != nullptr;
    settled_.notify_all();
    while (!stop_) {
      const auto quietAt = lastCommit_ + upkeep.quiet;
      if (!due_ && !(held_ && Clock::now() >= quietAt)) {
        if (held_) {
          wake_.wait_until(lock, quietAt);
        } else {
          wake_.wait(lock);
        }
        continue;
      }
      const bool truncate = !due_;
      due_ = false;
      working_ = true;
      lock.unlock();
      // A checkpoint that fails (a reader holds the log, another program writes) is tried
      // again later; the log only grows meanwhile.
      bool done = false;
      if (ready() && !truncate) {
        done = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK;
      } else if (ready()) {
        const std::unique_lock<std::mutex> turn(writing, std::try_to_lock);
        if (turn.owns_lock())
          done = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
      }
      lock.lock();
      working_ = false;
      if (truncate && done) held_ = false;
      if (truncate && !done) lastCommit_ = Clock::now();  // after another quiet while
      settled_.notify_all();
    }
    open_ = false;
    settled_.notify_all();
    lock.unlock();
    sqlite3_close(db);
  }

  std::string path_;
  std::int64_t pageBytes_;
  std::mutex mutex_;
  std::condition_variable wake_, settled_;
  bool due_ = false, stop_ = false, working_ = false, started_ = false, open_ = false;
  bool held_ = false;  // the log file may hold something: a truncating checkpoint when quiet
  Clock::time_point lastCommit_ = Clock::now();
  double lastDue_ = ProgramSeconds();
  std::thread thread_;  // last: starts once the rest is made
};

// Converts a file of an older schema in small steps on a thread of its own, with a
// connection of its own, while the recorder goes on writing new readings beside it.
class Migrator {
 public:
  explicit Migrator(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~Migrator() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  bool Done() const { return done_; }
  // The recorder has written what it kept: the steps go on.
  void Resume() {
    const std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_one();
  }

 private:
  void Run() {
    try {
      HistoryDb db(path_, HistoryDb::Mode::Write);
      for (;;) {
        int moved = 0;
        try {
          const std::lock_guard<std::mutex> lock(writing);
          moved = db.MigrateStep(kMigrateRows);
        } catch (const DbError& error) {
          if (!error.busy()) throw;
          moved = -1;  // another program holds the file: a while later
        }
        if (moved == 0) break;
        // A pause between steps leaves the file to the recorder and to readers; a recorder
        // that found the file taken goes first (it comes back with its next feed).
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(moved < 0 ? 1000 : 5), [this] { return stop_; })) return;
        if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return stop_ || !recorderWaiting; }) && stop_) return;
      }
      done_ = true;
    } catch (const std::exception& error) {
      // The file stays as it is, readable through its views; the next start goes on.
      PostNotice(std::string("history not converted: ") + error.what());
    }
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: starts once the rest is made
};

struct Recorder {
  std::unique_ptr<Migrator> migrator;
  std::unique_ptr<Checkpointer> checkpointer;
  std::unique_ptr<HistoryDb> db;
  int listener = 0;
  Retention retention;
  std::vector<Row> pending;
  std::string problem;  // the problem last reported, so that each is reported once
  std::int64_t rollUpRestUntil = 0;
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
  recorder.migrator.reset();
  recorder.checkpointer.reset();
  recorder.db.reset();  // the last connection to close folds what is left of the log in
  recorder.pending.clear();
}

void RollUp(std::int64_t now) {
  if (recorder.retention.days <= 0 || now < recorder.rollUpRestUntil) return;
  // The tiers of an older schema are rolled up once they are converted.
  if (recorder.migrator && !recorder.migrator->Done()) return;
  // One interval rolled up a step; once none is left to roll up, the next look is later.
  if (recorder.db->RollUp(CutoffsAt(now, recorder.retention)) == 0) recorder.rollUpRestUntil = now + kRollUpRest;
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
    std::unique_lock<std::mutex> lock(writing, std::try_to_lock);
    if (!lock.owns_lock()) {
      // A conversion step holds the file for a moment: the rows wait for the next feed.
      recorderWaiting = true;
      return;
    }
    recorder.db->Record(recorder.pending);
    recorder.pending.clear();
    recorder.problem.clear();
    if (recorderWaiting.exchange(false) && recorder.migrator) recorder.migrator->Resume();
    try {
      RollUp(EpochOfDayNumber(readings.dayNumber));
    } catch (const DbError& error) {
      if (error.permanent()) throw;  // a busy or full file is rolled up at a later cycle
    }
  } catch (const DbError& error) {
    if (error.permanent()) {
      Report(std::string("history off: ") + error.what() + "; the file is left as it is");
      recorder.checkpointer.reset();
      recorder.db->LeaveFileAsItIs();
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

HistoryDb::Cutoffs CutoffsAt(std::int64_t now, const Retention& retention) {
  const auto before = [now](int days) {
    return days <= 0 ? HistoryDb::Cutoffs::kNever : now - static_cast<std::int64_t>(days) * 86400;
  };
  return {before(retention.days), before(retention.fiveMinuteDays), before(retention.hourlyDays), now - kOverviewSlack};
}

void SetLogUpkeep(const LogUpkeep& value) { upkeep = value; }

void SettleHistoryLog() {
  if (recorder.checkpointer) recorder.checkpointer->Settle();
}

bool StartHistory(int days) {
  Retention retention;
  retention.days = days;
  return StartHistory(retention);
}

bool StartHistory(const Retention& retention) {
  StopHistory();
  recorder.problem.clear();
  recorder.retention = retention;
  if (retention.days <= 0) return false;
  try {
    recorder.db = std::make_unique<HistoryDb>(HistoryPath(), HistoryDb::Mode::Write);
    recorder.db->OnCommit([](int pages) {
      if (recorder.checkpointer) recorder.checkpointer->Committed(pages);
    });
  } catch (const DbError& error) {
    recorder.db.reset();
    Report(std::string("history off: ") + error.what() + (error.permanent() ? "; the file is left as it is" : ""));
    return false;
  }
  recorder.rollUpRestUntil = 0;
  int pageBytes = 1024;
  {
    sqlite3_stmt* size = nullptr;
    if (sqlite3_prepare_v2(recorder.db->handle(), "PRAGMA page_size", -1, &size, nullptr) == SQLITE_OK &&
        sqlite3_step(size) == SQLITE_ROW)
      pageBytes = sqlite3_column_int(size, 0);
    sqlite3_finalize(size);
  }
  // A log that grew long once (a reader held it for a while) is cut back when it starts
  // afresh.
  const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(2 * upkeep.checkpointBytes);
  sqlite3_exec(recorder.db->handle(), limit.c_str(), nullptr, nullptr, nullptr);
  recorder.checkpointer = std::make_unique<Checkpointer>(HistoryPath(), pageBytes);
  try {
    if (recorder.db->MigrationPending()) recorder.migrator = std::make_unique<Migrator>(HistoryPath());
  } catch (const DbError&) {
    // Looked at again at the next start; the views read the file meanwhile.
  }
  recorder.listener = AddReadingsListener(OnReadings);
  return true;
}

bool HistoryConverting() { return recorder.migrator && !recorder.migrator->Done(); }

void StopHistory() {
  // The conversion stops first (at the end of its step); then what the recorder still
  // keeps is written.
  if (recorder.migrator) recorder.migrator.reset();
  recorderWaiting = false;
  if (recorder.db && !recorder.pending.empty()) {
    try {
      recorder.db->Record(recorder.pending);
    } catch (const DbError&) {
      // Reported at the feed that kept them; the logs have them.
    }
  }
  Close();
}

bool HistoryRecording() { return recorder.db != nullptr; }

}  // namespace kelvix::history
