#pragma once
// FMain as plain data: every control of the main window, the window's edge to the
// toolkit, and what the modules below the window do to it (show it, let events run, set
// a field as the operator would). The handlers live above, in ui/FMain.h; nothing here
// knows the toolkit or calls into the modules that use it.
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

// The events a settings control fires when SetText or SetValue changes it, as an
// operator's edit would (LoadSettings sets them so). They are handlers of the window,
// defined with the others in ui/FMain.cpp; the model only dispatches to them.
void Text1_Change();
void Text2_Change();
void Text3_Change();
void Text4_Change();
void Check1_Click();
void Check2_Click();
void Check3_Click();

}  // namespace kelvix
