// Placeholder: filled in by the work on this module.
#include "ui/FMain.h"

namespace kelvix {

void Command1_Click() {}
void Command2_Click() {}
void Command4_Click() {}
void Command5_Click() {}
void Command8_Click() {}
void ListView2_ItemClick(int) {}
void ListView1_AfterLabelEdit(const std::string&) {}
void ListView2_AfterLabelEdit(const std::string&) {}
void TreeView1_AfterLabelEdit(const std::string&) {}
void UpDown1_UpClick() {}
void UpDown1_DownClick() {}
void UpDown2_UpClick() {}
void UpDown2_DownClick() {}
void UpDown3_UpClick() {}
void UpDown3_DownClick() {}

}  // namespace kelvix
