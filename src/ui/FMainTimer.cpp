// Placeholder: filled in by the work on this module.
#include "ui/FMain.h"

namespace kelvix {

void Timer1_Timer() {}

}  // namespace kelvix
