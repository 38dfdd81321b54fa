// Placeholder: filled in by the work on this module.
#include "bus/MinMod.h"

namespace kelvix {

void StartUp() {}

}  // namespace kelvix
