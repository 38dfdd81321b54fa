/*
 * Builds snapshots of the regular and special tables in MinMod and hands them to registered
 * listeners. It also relays line-state changes and keeps a queue of notices guarded by a mutex.
 * The regular feed runs after a cycle and sends every row that has a ROM and a value, skipping
 * rows marked as kept. The special feed sends only the rows marked as read since the last pass.
 * Deliver attaches the sorted ROM set of both lists and skips delivery when no rows were read and
 * that set matches the last delivered one. Only the notices and the waker are under noticeMutex;
 * the listeners, marks and lastListed are not locked.
 */
#include "feed/ReadingsFeed.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <mutex>
#include <utility>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "form/convert.h"

namespace kelvix {
namespace {

// Column indices into the list tables follow the header order "T Name", "T ID", "ROM", "File ID",
// "Path", "Val1".., so the name is column 0, the ROM column 2 and the six values columns 5 to 10.
constexpr std::size_t kNameColumn = 0;
constexpr std::size_t kRomColumn = 2;
constexpr std::size_t kFirstValueColumn = 5;

struct Listener {
  int id;
  ReadingsListener call;
};

std::vector<Listener> listeners;
int nextListenerId = 1;
// Rows marked by MarkSpecialRowRead during a pass; every FeedSpecialReadings call that finds marks
// clears them.
std::bitset<kListRows> specialRead;
std::bitset<kListRows> regularKept;  // rows a stopped cycle left with their previous values

// The ROM set of the last delivery; Deliver compares against it so that a change of the lists
// reaches listeners even when a feed read no rows.
std::vector<std::string> lastListed;

std::mutex noticeMutex;
std::function<void()> noticeWaker;  // guarded by noticeMutex
std::vector<std::string> notices;

template <typename Table>
FedRow RowOf(const Table& table, int row) {
  const auto r = static_cast<std::size_t>(row);
  FedRow fed;
  fed.position = row;
  fed.rom = table[kRomColumn][r];
  fed.name = table[kNameColumn][r];
  // Values are copied with commas turned into points, so "21,5" in the table becomes "21.5".
  for (std::size_t k = 0; k < fed.values.size(); ++k) fed.values[k] = CommaToPoint(table[kFirstValueColumn + k][r]);
  return fed;
}

// Both lists' ROMs, sorted, each once; blank rows have none.
std::vector<std::string> ListedRoms() {
  std::vector<std::string> roms;
  const auto add = [&roms](const auto& table, int count) {
    // A negative count gives no rows, and a count above kListRows is cut to kListRows, so the
    // table is never indexed past its rows.
    for (int row = 0; row < std::clamp<int>(count, 0, kListRows); ++row) {
      const std::string& rom = table[kRomColumn][static_cast<std::size_t>(row)];
      if (!rom.empty()) roms.push_back(rom);
    }
  };
  add(MinMod.RegularTable, MinMod.RegularCount);
  add(MinMod.SpecialTable, MinMod.SpecialCount);
  std::sort(roms.begin(), roms.end());
  // Sorting first lets unique drop every repeat, so a ROM listed in both tables appears once.
  roms.erase(std::unique(roms.begin(), roms.end()), roms.end());
  return roms;
}

void Deliver(FedReadings& readings) {
  readings.listedRoms = ListedRoms();
  const bool listsChanged = readings.listedRoms != lastListed;
  // lastListed changes only when something is delivered, so a list change with no rows is still
  // pending at the next feed.
  if (readings.rows.empty() && !listsChanged) return;
  lastListed = readings.listedRoms;
  // A copy: a listener that removes itself (or another) does not disturb the loop.
  const std::vector<Listener> current = listeners;
  for (const Listener& listener : current) {
    try {
      listener.call(readings);
    } catch (...) {
      // A listener reports its own troubles through notices; the polling goes on.
    }
  }
}

}  // namespace

int AddReadingsListener(ReadingsListener listener) {
  listeners.push_back({nextListenerId, std::move(listener)});
  return nextListenerId++;
}

void RemoveReadingsListener(int id) {
  std::erase_if(listeners, [id](const Listener& l) { return l.id == id; });
}

void RemoveAllReadingsListeners() {
  listeners.clear();
  lastListed.clear();
  specialRead.reset();
  regularKept.reset();
}

void MarkRegularRowKept(int row) {
  if (row >= 0 && row < kListRows) regularKept.set(static_cast<std::size_t>(row));
}

void FeedRegularReadings() {
  // The kept marks are taken and cleared even when no one listens, so marks from this cycle never
  // hide rows of the next one.
  const auto kept = std::exchange(regularKept, {});
  if (listeners.empty()) return;
  FedReadings readings;
  readings.list = FeedList::Regular;
  readings.dayNumber = DayNumberNow();
  const int rows = std::clamp<int>(MinMod.RegularCount, 0, kListRows);
  for (int row = 0; row < rows; ++row) {
    FedRow fed = RowOf(MinMod.RegularTable, row);
    const bool anyValue = std::any_of(fed.values.begin(), fed.values.end(), [](const std::string& v) { return !v.empty(); });
    // A row is skipped when it has no ROM, when all six values are empty, or when the stopped
    // cycle left it kept.
    if (fed.rom.empty() || !anyValue || kept.test(static_cast<std::size_t>(row))) continue;
    readings.rows.push_back(std::move(fed));
  }
  Deliver(readings);
}

void MarkSpecialRowRead(int row) {
  if (row >= 0 && row < kListRows) specialRead.set(static_cast<std::size_t>(row));
}

void FeedSpecialReadings() {
  // A pass that marked nothing delivers nothing, even if the listed ROMs changed; that change
  // waits for a later feed.
  if (specialRead.none()) return;
  FedReadings readings;
  readings.list = FeedList::Special;
  readings.dayNumber = DayNumberNow();
  const int rows = std::clamp<int>(MinMod.SpecialCount, 0, kListRows);
  for (int row = 0; row < rows; ++row) {
    if (!specialRead.test(static_cast<std::size_t>(row))) continue;
    FedRow fed = RowOf(MinMod.SpecialTable, row);
    if (!fed.rom.empty()) readings.rows.push_back(std::move(fed));
  }
  // The marks are cleared before delivery and whether or not anyone listens, so the next pass
  // starts empty.
  specialRead.reset();
  if (!listeners.empty()) Deliver(readings);
}

namespace {
std::vector<std::pair<int, LineStateListener>> lineListeners;
int nextLineListenerId = 1;
}  // namespace

int AddLineStateListener(LineStateListener listener) {
  lineListeners.emplace_back(nextLineListenerId, std::move(listener));
  return nextLineListenerId++;
}

void RemoveLineStateListener(int id) {
  std::erase_if(lineListeners, [id](const auto& entry) { return entry.first == id; });
}

void PostLineState(bool noisy, const std::string& text) {
  PostNotice(text);
  for (const auto& [id, listener] : lineListeners) {
    try {
      listener(noisy, text);
    } catch (...) {
      // A listener never fails the polling.
    }
  }
}

void PostNotice(std::string text) {
  std::function<void()> wake;
  {
    const std::lock_guard<std::mutex> lock(noticeMutex);
    notices.push_back(std::move(text));
    // The waker is copied under the lock and called after it is released; a waker that calls
    // TakeNotices would otherwise block on the non-recursive mutex it already holds.
    wake = noticeWaker;
  }
  if (wake) wake();
}

void SetNoticeWaker(std::function<void()> wake) {
  const std::lock_guard<std::mutex> lock(noticeMutex);
  noticeWaker = std::move(wake);
}

std::vector<std::string> TakeNotices() {
  const std::lock_guard<std::mutex> lock(noticeMutex);
  // All pending notices come back in posting order, and the queue is left empty.
  return std::exchange(notices, {});
}

}  // namespace kelvix
