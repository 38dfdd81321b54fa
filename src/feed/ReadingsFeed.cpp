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

constexpr std::size_t kNameColumn = 0;
constexpr std::size_t kRomColumn = 2;
constexpr std::size_t kFirstValueColumn = 5;

struct Listener {
  int id;
  ReadingsListener call;
};

std::vector<Listener> listeners;
int nextListenerId = 1;
std::bitset<kListRows> specialRead;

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
  for (std::size_t k = 0; k < fed.values.size(); ++k) fed.values[k] = CommaToPoint(table[kFirstValueColumn + k][r]);
  return fed;
}

void Deliver(const FedReadings& readings) {
  if (readings.rows.empty()) return;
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
  specialRead.reset();
}

void FeedRegularReadings() {
  if (listeners.empty()) return;
  FedReadings readings;
  readings.list = FeedList::Regular;
  readings.dayNumber = DayNumberNow();
  const int rows = std::clamp<int>(MinMod.RegularCount, 0, kListRows);
  for (int row = 0; row < rows; ++row) {
    FedRow fed = RowOf(MinMod.RegularTable, row);
    const bool anyValue = std::any_of(fed.values.begin(), fed.values.end(), [](const std::string& v) { return !v.empty(); });
    if (fed.rom.empty() || !anyValue) continue;
    readings.rows.push_back(std::move(fed));
  }
  Deliver(readings);
}

void MarkSpecialRowRead(int row) {
  if (row >= 0 && row < kListRows) specialRead.set(static_cast<std::size_t>(row));
}

void FeedSpecialReadings() {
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
  specialRead.reset();
  if (!listeners.empty()) Deliver(readings);
}

void PostNotice(std::string text) {
  std::function<void()> wake;
  {
    const std::lock_guard<std::mutex> lock(noticeMutex);
    notices.push_back(std::move(text));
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
  return std::exchange(notices, {});
}

}  // namespace kelvix
