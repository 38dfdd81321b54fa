/*
 * Checks the export command's TIME and ROM arguments, then streams the matching history rows as
 * CSV. ExportHistory turns --from into the start of its time and --to into its end through
 * ParseTimeArgument. It answers status 2 when --from comes after --to or the ROM is not 16 hex
 * digits. It then opens the database in read mode and writes a header and one CRLF-ended line per
 * row that ForEach hands over. A DbError gives status 1. Text fields pass through CsvField and
 * values through Decimal.
 */
#include "history/Export.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>
#include <ostream>

#include "history/HistoryDb.h"

namespace kelvix::history {
namespace {

// Reads exactly `count` decimal digits starting at `at`. It fails when the text is too short or a
// character is not a digit, and `value` may then hold a partial number.
bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// %.15g prints up to 15 significant digits without trailing zeros, so 21.5 prints as "21.5".
std::string Decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

std::optional<std::int64_t> ParseTimeArgument(const std::string& text, bool end) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length check comes before text[4] and text[7] are indexed, so "2026-1" fails without
  // reading past the end.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day))
    return std::nullopt;
  bool dateOnly = text.size() == 10;
  if (!dateOnly) {
    if ((text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, hour) || text.size() < 16 || text[13] != ':' ||
        !Digits(text, 14, 2, minute))
      return std::nullopt;
    if (text.size() == 19) {
      if (text[16] != ':' || !Digits(text, 17, 2, second)) return std::nullopt;
    } else if (text.size() != 16) {
      return std::nullopt;
    }
  }
  // Only plain ranges are checked here; a day past the month's end, such as 31 April, is caught
  // after mktime.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether summer time is in force at that local time.
  local.tm_isdst = -1;
  // mktime normalizes its argument, so it runs on a copy and `local` keeps the fields as given for
  // the end-of-day case.
  std::tm check = local;
  const std::time_t t = std::mktime(&check);
  // mktime rolls 31 April over into May: such a date is not one.
  if (t == static_cast<std::time_t>(-1) || check.tm_mday != day || check.tm_mon != month - 1) return std::nullopt;
  if (dateOnly && end) {
    std::tm next = local;
    next.tm_mday += 1;
    // Returns the next day's midnight minus one second: --to 2026-12-13 gives 2026-12-13T23:59:59
    // local, and mktime carries 31 December into the next year.
    return static_cast<std::int64_t>(std::mktime(&next)) - 1;
  }
  return static_cast<std::int64_t>(t);
}

std::string CsvField(const std::string& text) {
  // A quote inside is doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

int ExportHistory(const ExportRequest& request, std::ostream& out, std::ostream& err) {
  // An empty bound keeps the whole int64 range and excludes nothing.
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
  const char* formats = "use 2026-12-13, 2026-12-13T10:00 or 2026-12-13T10:00:00, local time";
  if (!request.from.empty()) {
    const auto t = ParseTimeArgument(request.from, false);
    if (!t) {
      err << "kelvix: --from: \"" << request.from << "\" is not a time (" << formats << ")\n";
      return 2;
    }
    from = *t;
  }
  if (!request.to.empty()) {
    const auto t = ParseTimeArgument(request.to, true);
    if (!t) {
      err << "kelvix: --to: \"" << request.to << "\" is not a time (" << formats << ")\n";
      return 2;
    }
    to = *t;
  }
  if (from > to) {
    err << "kelvix: --from " << request.from << " is after --to " << request.to << "\n";
    return 2;
  }
  std::string rom = request.rom;
  for (char& c : rom) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!request.rom.empty() &&
      (rom.size() != 16 || rom.find_first_not_of("0123456789ABCDEF") != std::string::npos)) {
    err << "kelvix: --rom: \"" << request.rom << "\" is not a ROM (16 hexadecimal digits, family first, "
        << "as in 28FF4C3A611604FA)\n";
    return 2;
  }
  try {
    HistoryDb db(HistoryPath(), HistoryDb::Mode::Read);
    out << "time,list,rom,name,field,value,mark\r\n";
    db.ForEach(from, to, rom, [&out](const Row& row) {
      // List 2 is written as "special" and every other list as "regular"; a row without a value
      // leaves its field empty.
      out << LocalIsoText(row.time) << ',' << (row.list == 2 ? "special" : "regular") << ',' << row.rom << ','
          << CsvField(row.name) << ',' << row.field << ',' << (row.value ? Decimal(*row.value) : std::string()) << ','
          << CsvField(row.mark) << "\r\n";
    });
    out.flush();
  } catch (const DbError& error) {
    err << "kelvix: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kelvix::history
