// The midnight re-stamp of the special rows. After midnight the rows' "Timer" and "Time"
// stamps lie ahead of the clock, and the special pass would wait for the clock to pass
// them again the next evening; stamping every row with now makes each wait one special
// interval (and a pending conversion its conversion time) from the first tick of the day.
#include <algorithm>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "form/convert.h"

namespace kelvix {

void StampSpecialRows() {
  constexpr int kTimerColumn = 12;
  constexpr int kTimeColumn = 13;
  const int rows = std::min<int>(MinMod.SpecialCount, kListRows);
  for (int row = 0; row < rows; ++row) {
    MinMod.SpecialTable[kTimerColumn][row] = SingleText(static_cast<float>(SecondsSinceMidnight()));
    MinMod.SpecialTable[kTimeColumn][row] = TimeOfDayText();
  }
}

}  // namespace kelvix
