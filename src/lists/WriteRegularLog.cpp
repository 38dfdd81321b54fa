// Placeholder: filled in by the work on this module.
#include "lists/WriteResult.h"

namespace kelvix {

void WriteRegularLog() {}

}  // namespace kelvix
