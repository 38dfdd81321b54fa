// Placeholder: filled in by the work on this module.
#include "lists/ListWork.h"

namespace kelvix {

void AppendNodeRow(int) {}
void FillRegularFromTree() {}
void ShowRegularList() {}
void ShowSpecialList() {}

}  // namespace kelvix
