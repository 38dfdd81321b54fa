// Placeholder: filled in by the work on this module.
#include "sensors/PubRead.h"

namespace kelvix {

void PollSpecialSensors() {}

}  // namespace kelvix
