/*
 * Turns pending notices into timestamped lines on standard error and into the status line.
 * ShowNotices drains TakeNotices, hands each notice to print, and puts the newest into
 * FMain.Label6 while bumping FMain.Revision. It then calls the watcher stored by
 * SetNoticesWatcher, whether or not any notice came.
 */
#include "app/Notices.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "feed/ReadingsFeed.h"
#include "ui/FMain.h"

namespace kelvix {

std::string StampedLine(const std::string& text) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(stamp) + " kelvix: " + text;
}

void PrintStamped(const std::string& text) {
  const std::string line = StampedLine(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

namespace {
std::function<void()> noticesWatcher;
}  // namespace

void SetNoticesWatcher(std::function<void()> watcher) { noticesWatcher = std::move(watcher); }

std::vector<std::string> ShowNotices(const std::function<void(const std::string&)>& print) {
  std::vector<std::string> notices = TakeNotices();
  if (!notices.empty()) {
    for (const std::string& notice : notices)
      if (print) print(notice);
    // Only the last notice of a call stays in the status line; the earlier ones reach only print.
    FMain.Label6.Caption = notices.back();
    ++FMain.Revision;
  }
  if (noticesWatcher) noticesWatcher();
  return notices;
}

}  // namespace kelvix
