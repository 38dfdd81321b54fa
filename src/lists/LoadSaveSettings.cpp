// Placeholder: filled in by the work on this module.
#include "lists/LoadSave.h"

namespace kelvix {

void SaveSettings() {}
void LoadSettings() {}

}  // namespace kelvix
