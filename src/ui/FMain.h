#pragma once
// FMain's handlers: what the window does when the operator clicks, types or edits, and
// when its timer ticks. Each is a short sequence of calls on the shared state and the
// modules below; the controls they work on are the plain model of form/FMainModel.h.
// The Qt front end calls them for the operator; tests call them directly.
#include <string>

#include "form/FMainModel.h"

namespace kelvix {

// The settings controls' events (Text1_Change .. Check3_Click) are declared with the
// model, which fires them.
void Command1_Click();  // delete the selected regular row
void Command2_Click();  // load the tree into the regular list
void Command3_Click();  // Start/Stop
void Command4_Click();  // save the lists file
void Command5_Click();  // load the lists file
void Command6_Click();  // rescan, refill the regular list, empty the special list
void Command7_Click();  // rescan keeping the lists
void Command8_Click();  // add the selected tree node to the regular list
void ListView1_ItemClick(int index);
void ListView2_ItemClick(int index);
void TreeView1_NodeClick(int index);
void ListView1_AfterLabelEdit(const std::string& newText);
void ListView2_AfterLabelEdit(const std::string& newText);
void TreeView1_AfterLabelEdit(const std::string& newText);
void UpDown1_UpClick();
void UpDown1_DownClick();
void UpDown2_UpClick();
void UpDown2_DownClick();
void UpDown3_UpClick();    // special row to the end of the regular list
void UpDown3_DownClick();  // regular row to the end of the special list
// One tick of the polling timer. Does nothing when a tick is already running.
void Timer1_Timer();

}  // namespace kelvix
