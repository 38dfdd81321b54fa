// Placeholder: filled in by the work on this module.
#include "lists/LoadSave.h"

namespace kelvix {

void SaveLists() {}
void LoadLists() {}
void MatchListsToTree() {}

}  // namespace kelvix
