#pragma once
// The readings feed: every reading that reaches a result log is handed, at the same
// moment, to the listeners installed here (publishing to a broker, the history
// database). The feed lives beside the polling and never changes what it does: a
// listener sees a copy of the rows, runs on the window's thread, and whatever it throws
// is swallowed, so a listener can never fail or stop a cycle.
//
// Notices are the way back: a listener, or a thread of its own, posts a short message
// for the operator (a broker lost, a database that cannot be written), and the front
// end shows the pending notices on its thread.
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace kelvix {

enum class FeedList { Regular = 1, Special = 2 };

struct FedRow {
  int position = 0;          // the row's position in its list, which is its line in the log
  std::string rom;           // "ROM" column: 16 hex digits, family first
  std::string name;          // "T Name" column at the moment of the reading
  std::array<std::string, 6> values;  // Val1..Val6 as the log writes them (decimal point)
};

struct FedReadings {
  FeedList list = FeedList::Regular;
  double dayNumber = 0.0;  // the moment, as a day number (days since 30 December 1899)
  std::vector<FedRow> rows;
  // The ROM of every row of both lists at this moment, each once: what a listener that
  // keeps something per sensor (a broker's retained topics) may keep. A change of the
  // lists is delivered with the next cycle or pass even when it read nothing.
  std::vector<std::string> listedRoms;
};

using ReadingsListener = std::function<void(const FedReadings&)>;

// Installs a listener; the returned id removes it again.
int AddReadingsListener(ReadingsListener listener);
void RemoveReadingsListener(int id);
void RemoveAllReadingsListeners();

// After the regular log was written: every regular row that holds a ROM and at least one
// value, but the rows marked as kept (a cycle stopped part-way leaves the rows it did not
// reach with their previous values, which are no new readings); the marks are cleared.
void FeedRegularReadings();
void MarkRegularRowKept(int row);
// The special pass marks each row it has just read; after the pass the marked rows are fed
// and the marks cleared.
void MarkSpecialRowRead(int row);
void FeedSpecialReadings();

// The 1-Wire line's state as the readers judge it (noisy or clean again), for listeners
// that pass it on beside the notice (the broker's PREFIX/line topic). Polling thread only.
using LineStateListener = std::function<void(bool noisy, const std::string& text)>;
int AddLineStateListener(LineStateListener listener);
void RemoveLineStateListener(int id);
void PostLineState(bool noisy, const std::string& text);

// Notices, from any thread. TakeNotices returns the pending ones in order and clears them.
void PostNotice(std::string text);
std::vector<std::string> TakeNotices();
// Called (on the posting thread, no lock held) after each PostNotice, so that a window
// can show notices when they come instead of looking for them on a timer. May be empty.
void SetNoticeWaker(std::function<void()> wake);

}  // namespace kelvix
