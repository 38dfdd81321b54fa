// Placeholder: filled in by the work on this module.
#include "ui/FMain.h"

namespace kelvix {

void Command6_Click() {}
void Command7_Click() {}
void TreeView1_NodeClick(int) {}

}  // namespace kelvix
