#pragma once
// Showing the notices that listeners beside the polling post (a broker lost and found, a
// database that cannot be written): the newest goes into the status line, every one to
// standard error as a line with a timestamp, so a terminal or the journal keeps them all.
// Used by the window and by the headless run alike, on their own thread.
#include <functional>
#include <string>
#include <vector>

namespace kelvix {

// "YYYY-MM-DD HH:MM:SS kelvix: text", local wall-clock time.
std::string StampedLine(const std::string& text);
// Writes StampedLine(text) and a line end to standard error.
void PrintStamped(const std::string& text);

// Takes the pending notices; when there are any, the newest becomes the status line
// (FMain.Label6) and the window's revision moves so a view shows it. Each notice is handed
// to print (default: PrintStamped). Returns the notices taken, oldest first.
std::vector<std::string> ShowNotices(const std::function<void(const std::string&)>& print = PrintStamped);

// A call made at the end of every ShowNotices, on the same thread, notices or not: how a
// module beside the polling (the web server's snapshot) follows the window model at the
// pace the notices are shown. nullptr removes it.
void SetNoticesWatcher(std::function<void()> watcher);

}  // namespace kelvix
