#pragma once
// What the web server shows, as a copy the polling thread makes and the server threads
// only read. The server never touches the window model or the shared tables: the polling
// thread copies them here (after each cycle and pass, and whenever the lists or the status
// line change), and a server thread takes the newest copy under a mutex.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "feed/ReadingsFeed.h"

namespace kelvix::web {

// The state of one row, as its value cells show it.
enum class RowState { None, Ok, Failed };

struct SensorRow {
  std::string name;                 // "T Name"
  std::string rom;                  // "ROM", 16 hex digits
  std::array<std::string, 6> values;  // Val1..Val6, decimal point
  std::string time;                 // the special list's "Time" cell (empty for the regular list)
  RowState state = RowState::None;
  std::string mark;                 // the failure mark when state is Failed ("Err", ...)
  std::optional<std::int64_t> lastGood;  // UTC seconds of the last reading without a mark
  std::uint64_t good = 0, failed = 0;    // readings fed since the program started
};

struct Snapshot {
  std::uint64_t sequence = 0;       // moves with every change, so a page knows to redraw
  std::int64_t taken = 0;           // UTC seconds
  std::array<std::vector<SensorRow>, 2> lists;  // [0] regular, [1] special
  std::string status;               // the status line
  bool polling = false;             // the timer runs
  std::string startCaption;         // the start button's caption ("Старт" / "Стоп")
  // The settings fields as the window shows them, caption and text.
  std::vector<std::pair<std::string, std::string>> settings;
  std::optional<double> cycleSeconds;  // the last regular cycle's duration
  std::optional<bool> mqttConnected;   // empty: no broker configured
  std::optional<std::int64_t> historyBytes;  // empty: no history file
};

// Whether a log cell holds a number (not a failure mark, not empty).
bool IsReadingNumber(const std::string& text);

// Counters per ROM and list, kept by a feed listener on the polling thread.
struct SensorCounters {
  std::uint64_t good = 0, failed = 0;
  std::optional<std::int64_t> lastGood;
};

// The polling thread's side: counts the fed readings and copies the window model.
class SnapshotMaker {
 public:
  // A feed call: every fed row counts as good (all its values numbers) or failed.
  void Count(const FedReadings& readings, std::int64_t epoch);
  // The regular cycle's length, measured from when it fell due.
  void CycleEnded(double seconds) { cycleSeconds_ = seconds; }
  // Copies the two list views, the status line and the settings fields of the window
  // model, with the counters. Returns nullptr when nothing changed since the last call.
  std::shared_ptr<const Snapshot> Make(std::int64_t epoch, std::optional<bool> mqtt, std::optional<std::int64_t> historyBytes,
                                       bool force = false);

 private:
  std::array<std::vector<std::pair<std::string, SensorCounters>>, 2> counters_;
  SensorCounters& CountersOf(int list, const std::string& rom);
  std::optional<double> cycleSeconds_;
  std::uint64_t sequence_ = 0;
  struct Key {
    bool valid = false;
    std::uint64_t regular = 0, special = 0, sequence = 0;
    bool polling = false;
    std::optional<bool> mqtt;
    std::string status, start;
    std::array<std::string, 4> texts;
  } lastKey_;
};

// The server threads' side: the newest snapshot, swapped under a mutex.
class SnapshotStore {
 public:
  void Put(std::shared_ptr<const Snapshot> snapshot);
  std::shared_ptr<const Snapshot> Get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> current_ = std::make_shared<Snapshot>();
};

}  // namespace kelvix::web
