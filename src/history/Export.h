#pragma once
// kelvix --export-history: the history as CSV on standard output, for a spreadsheet.
//
// TIME is local time in ISO 8601 form, "2026-12-13T10:00", "2026-12-13T10:00:30" (a space
// may stand for the T), or a date alone, "2026-12-13": as --from the start of that day,
// as --to its end. Both ends are inclusive.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kelvix::history {

struct ExportRequest {
  std::string from, to, rom;  // as given on the command line; empty: no bound / every ROM
};

// A TIME argument as UTC seconds; `end` makes a date alone mean the last second of that
// day. Empty when the text is not a valid time.
std::optional<std::int64_t> ParseTimeArgument(const std::string& text, bool end);

// Writes the CSV of the history file in the data folder to out; problems go to err with
// the program's name in front. Returns the exit status: 0 done, 1 the history cannot be
// read, 2 a bad time or ROM.
int ExportHistory(const ExportRequest& request, std::ostream& out, std::ostream& err);

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

}  // namespace kelvix::history
