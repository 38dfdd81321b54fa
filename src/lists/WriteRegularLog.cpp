// The regular result log: the day number of the moment of writing, then one line of the
// six value cells per regular row, in row order. Other programs read this file while the
// monitor runs, so it is replaced whole (temporary file and rename) and never seen empty
// or half written.
#include <cstddef>
#include <string>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/WriteResult.h"

namespace kelvix {

void WriteRegularLog() {
  std::string contents = CommaToPoint(DayNumberText(DayNumberNow())) + "\r\n";
  const int rows = MinMod.RegularCount < 0 ? 0 : (MinMod.RegularCount > kListRows ? kListRows : MinMod.RegularCount);
  for (int r = 0; r < rows; ++r) {
    // Readings keep the locale's decimal comma in the table; readers expect a point.
    for (std::size_t c = 5; c <= 10; ++c) contents += CommaToPoint(MinMod.RegularTable[c][static_cast<std::size_t>(r)]) + ",";
    contents += "\r\n";
  }
  WriteFileWhole(DataFile(kRegularLog), contents);
}

}  // namespace kelvix
