/*
 * Copies the window model's two list views, status line and settings into snapshots the server
 * threads only read, and keeps per-ROM good and failed counters from the fed readings. Count runs
 * for each feed call and moves sequence_. Make compares a key of view revisions, that sequence,
 * captions and field texts against its last call, and builds a new Snapshot only when one differs,
 * attaching each row's counters. SnapshotStore hands the newest one over under a mutex; Put
 * ignores nullptr, so an unchanged step keeps the previous copy.
 */
#include "web/Snapshot.h"

#include <cstdlib>
#include <utility>

#include "form/FMainModel.h"
#include "ui/FMain.h"

namespace kelvix::web {
namespace {

// The list views' columns: "T Name", "T ID", "ROM", "File ID", "Path", Val1..Val6, and in
// the special list "Convert", "Timer", "Time".
constexpr std::size_t kNameColumn = 0;
constexpr std::size_t kRomColumn = 2;
constexpr std::size_t kFirstValueColumn = 5;
constexpr std::size_t kTimeColumn = 13;

// A column past the row's end reads as an empty cell, so short rows never index out of range.
std::string Cell(const std::vector<std::string>& item, std::size_t column) {
  return column < item.size() ? item[column] : std::string();
}

// Turns every comma into a point, so "21,5" becomes "21.5" for strtod and for the JSON.
std::string PointDecimal(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  return text;
}

}  // namespace

// Three tests: only signs, digits, separators and exponent letters may appear ("Err" fails here);
// at least one digit ("-" or "." fail here); and strtod must consume the whole text after the
// comma swap ("1.2.3" fails because strtod stops at the second point).
bool IsReadingNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("+-.,0123456789eE") != std::string::npos) return false;
  if (text.find_first_of("0123456789") == std::string::npos) return false;
  const std::string point = PointDecimal(text);
  char* end = nullptr;
  std::strtod(point.c_str(), &end);
  return end == point.c_str() + point.size();
}

// Linear search; a ROM seen for the first time gets zero counters. The returned reference lasts
// only until the next emplace_back into the same table, which may reallocate it.
SensorCounters& SnapshotMaker::CountersOf(int list, const std::string& rom) {
  auto& table = counters_[static_cast<std::size_t>(list)];
  for (auto& [key, counters] : table)
    if (key == rom) return counters;
  table.emplace_back(rom, SensorCounters{});
  return table.back().second;
}

// A row whose values are all empty is not counted. One non-number marks the whole row failed even
// if the other cells are numbers, and only a fully numeric row moves lastGood. sequence_ moves
// even when no row counted, so the next Make builds a snapshot.
void SnapshotMaker::Count(const FedReadings& readings, std::int64_t epoch) {
  // Every list other than Regular counts as the special list, index 1.
  const int list = readings.list == FeedList::Regular ? 0 : 1;
  for (const FedRow& row : readings.rows) {
    bool anyNumber = false, anyMark = false;
    for (const std::string& value : row.values) {
      if (value.empty()) continue;
      if (IsReadingNumber(value)) anyNumber = true;
      else anyMark = true;
    }
    if (!anyNumber && !anyMark) continue;
    SensorCounters& counters = CountersOf(list, row.rom);
    if (anyMark) {
      ++counters.failed;
    } else {
      ++counters.good;
      counters.lastGood = epoch;
    }
  }
  ++sequence_;
}

std::shared_ptr<const Snapshot> SnapshotMaker::Make(std::int64_t epoch, std::optional<bool> mqtt,
                                                    std::optional<std::int64_t> historyBytes, bool force) {
  // What a view would redraw for; the counters move the sequence themselves. Compared
  // field by field, so a step that changed nothing costs a few comparisons.
  const bool same = !force && lastKey_.valid && lastKey_.regular == FMain.ListView1.Revision &&
                    lastKey_.special == FMain.ListView2.Revision && lastKey_.sequence == sequence_ &&
                    lastKey_.polling == FMain.Timer1.Enabled && lastKey_.mqtt == mqtt && lastKey_.status == FMain.Label6.Caption &&
                    lastKey_.start == FMain.Command3.Caption && lastKey_.texts[0] == FMain.Text1.Text &&
                    lastKey_.texts[1] == FMain.Text2.Text && lastKey_.texts[2] == FMain.Text3.Text &&
                    lastKey_.texts[3] == FMain.Text4.Text;
  // nullptr tells SnapshotStore::Put to keep the snapshot it has.
  if (same) return nullptr;
  // The sequence is stored as 0 here and set below, once Make has moved sequence_ itself.
  lastKey_ = {true,          FMain.ListView1.Revision, FMain.ListView2.Revision, 0, FMain.Timer1.Enabled, mqtt,
              FMain.Label6.Caption, FMain.Command3.Caption, {FMain.Text1.Text, FMain.Text2.Text, FMain.Text3.Text, FMain.Text4.Text}};

  auto snapshot = std::make_shared<Snapshot>();
  // Pre-incremented, so each snapshot's sequence differs from every earlier one's.
  snapshot->sequence = ++sequence_;
  lastKey_.sequence = sequence_;
  snapshot->taken = epoch;
  const ListView* views[2] = {&FMain.ListView1, &FMain.ListView2};
  for (int list = 0; list < 2; ++list) {
    for (const std::vector<std::string>& item : views[list]->Items) {
      SensorRow row;
      row.name = Cell(item, kNameColumn);
      row.rom = Cell(item, kRomColumn);
      // Rows with neither a name nor a ROM are left out of the snapshot.
      if (row.rom.empty() && row.name.empty()) continue;
      bool anyNumber = false;
      for (std::size_t k = 0; k < row.values.size(); ++k) {
        row.values[k] = PointDecimal(Cell(item, kFirstValueColumn + k));
        if (row.values[k].empty()) continue;
        if (IsReadingNumber(row.values[k])) {
          anyNumber = true;
        } else if (row.mark.empty()) {
          row.mark = row.values[k];
        }
      }
      // Failed outranks Ok: one mark among five numbers gives Failed; no non-empty cell at all
      // gives None.
      row.state = !row.mark.empty() ? RowState::Failed : anyNumber ? RowState::Ok : RowState::None;
      if (list == 1) row.time = Cell(item, kTimeColumn);
      const SensorCounters& counters = CountersOf(list, row.rom);
      row.good = counters.good;
      row.failed = counters.failed;
      row.lastGood = counters.lastGood;
      snapshot->lists[static_cast<std::size_t>(list)].push_back(std::move(row));
    }
  }
  snapshot->status = FMain.Label6.Caption;
  snapshot->polling = FMain.Timer1.Enabled;
  snapshot->startCaption = FMain.Command3.Caption;
  snapshot->settings = {{FMain.Label8.Caption, FMain.Text1.Text},
                        {FMain.Label9.Caption, FMain.Text2.Text},
                        {FMain.Label2.Caption, FMain.Text3.Text},
                        {FMain.Label4.Caption, FMain.Text4.Text}};
  snapshot->cycleSeconds = cycleSeconds_;
  snapshot->mqttConnected = mqtt;
  snapshot->historyBytes = historyBytes;
  return snapshot;
}

void SnapshotStore::Put(std::shared_ptr<const Snapshot> snapshot) {
  if (!snapshot) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  current_ = std::move(snapshot);
}

std::shared_ptr<const Snapshot> SnapshotStore::Get() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

}  // namespace kelvix::web
