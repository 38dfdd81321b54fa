#pragma once
// FMain: the main window as a plain model of its controls, and every handler of the
// window. Nothing here knows the toolkit: the Qt front end binds widgets to this model
// and calls the handlers; tests call them directly and act as the operator.
#include <functional>
#include <string>
#include <vector>

#include "form/Controls.h"

namespace kelvix {

struct FMainModel {
  TreeView TreeView1;
  ListView ListView1;
  ListView ListView2;
  Button Command1, Command2, Command3, Command4, Command5, Command6, Command7, Command8;
  CheckBox Check1, Check2, Check3;
  TextBox Text1, Text2, Text3, Text4;
  Label Label1, Label2, Label3, Label4, Label5, Label6, Label8, Label9;
  WindowTimer Timer1;
  bool Shown = false;
  bool Loaded = false;   // Form Load has run
  bool InTick = false;   // a tick of Timer1 is running
  double LastPollTime = 0.0;
  std::int32_t LastTickDay = 0;  // day number of the last tick; 0 before the first
  std::uint64_t Revision = 0;  // bumped by every handler, so a view knows to sync
};

extern FMainModel FMain;

// The column headers of the list views with their widths in twips, in column order: the
// regular list shows the first eleven, the special list all fourteen. Every list view
// shows its headers from the moment the window exists, empty or not.
std::vector<ColumnHeader> ListHeaders(std::size_t columns);

// The window edge: what the core asks of the toolkit besides the model.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Lets pending window events run (repaint, clicks, edits); may call handlers.
  virtual void DoEvents() {}
  // Makes the window visible.
  virtual void Show() {}
};

// Installs the host (not owned); nullptr installs one that does nothing.
void InstallWindowHost(WindowHost* host);
WindowHost& CurrentWindowHost();

// A host for tests: DoEvents runs a script, which may act as the operator.
class ScriptedHost : public WindowHost {
 public:
  std::function<void(int call)> onDoEvents;  // call counts from 1
  int doEventsCalls = 0;
  int showCalls = 0;
  void DoEvents() override {
    ++doEventsCalls;
    if (onDoEvents) onDoEvents(doEventsCalls);
  }
  void Show() override { ++showCalls; }
};

// Puts the controls into their initial state (captions, texts, Timer1 off) and clears
// the form-loaded flag. Called by ResetSharedState.
void ResetFMain();

// Form Load: runs once, on first use of the window.
void FMain_Load();
// Shows the window (runs Form Load first if needed).
void ShowFMain();
// Lets pending window events run, through the installed host.
void DoEvents();

// Setting a field's text or a check box's value from code fires its handler when the
// value changes, as an operator's edit would.
void SetText(TextBox& box, const std::string& text);
void SetValue(CheckBox& box, int value);

// Key filter of the four numeric fields: keeps backspace (8) and digits, swallows the rest.
void FilterDigitKey(int& keyAscii);

// Handlers.
void Text1_Change();
void Text2_Change();
void Text3_Change();
void Text4_Change();
void Check1_Click();
void Check2_Click();
void Check3_Click();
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
