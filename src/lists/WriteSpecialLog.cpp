// The special log: one line per special row, its six values, "Convert" and "Timer", then
// the moment of its last reading as a day number (today's date with the row's "Time").
// Written whole through a temporary file, so a reader never finds it half written.
#include <algorithm>
#include <string>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/WriteResult.h"

namespace kelvix {

void WriteSpecialLog() {
  constexpr int kFirstLoggedColumn = 5;
  constexpr int kLastLoggedColumn = 12;
  constexpr int kTimeColumn = 13;
  std::string contents;
  const int rows = std::min<int>(MinMod.SpecialCount, kListRows);
  for (int row = 0; row < rows; ++row) {
    for (int column = kFirstLoggedColumn; column <= kLastLoggedColumn; ++column) {
      contents += CommaToPoint(MinMod.SpecialTable[column][row]);
      contents += ',';
    }
    // A row never read (or with a "Time" that is no time of day) has no moment to give:
    // its ninth field stays empty and the rest of the file is still written.
    if (const auto seconds = ParseTimeOfDay(MinMod.SpecialTable[kTimeColumn][row]))
      contents += DayNumberText(Today() + *seconds / 86400.0);
    contents += "\r\n";
  }
  WriteFileWhole(DataFile(kSpecialLog), contents);
}

}  // namespace kelvix
