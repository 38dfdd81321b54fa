// Placeholder: filled in by the work on this module.
#include "ui/convert.h"

namespace kelvix {

void StampSpecialRows() {}

}  // namespace kelvix
