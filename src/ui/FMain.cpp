// FMain's own handlers: the settings fields and check boxes, Start/Stop and the regular
// list's item click. The list commands are in FMainLists.cpp, the rescans and the tree's
// node click in FMainRescan.cpp, the timer tick in FMainTimer.cpp.
#include "ui/FMain.h"

#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/Report.h"
#include "form/convert.h"
#include "lists/LoadSave.h"

namespace kelvix {
namespace {

// Runs SaveSettings for a settings control's handler. A failed write leaves the change of
// the control standing and says so in the status line.
void SaveSettingsFromHandler() {
  try {
    SaveSettings();
  } catch (const Failure& failure) {
    ShowProblem(failure.what(), "settings");
    return;
  }
  ClearShownFailure("settings");
}

}  // namespace

void Text1_Change() { SaveSettingsFromHandler(); }
void Text2_Change() { SaveSettingsFromHandler(); }
void Text4_Change() { SaveSettingsFromHandler(); }

void Text3_Change() {
  SaveSettingsFromHandler();
  if (const auto limit = ParseInt16(FMain.Text3.Text); limit && *limit >= 0) {
    MinMod.RetryLimit = *limit;
  } else {
    // The retry bound cannot take this text; keep the one in force and say so.
    FMain.Label6.Caption = "Retry count \"" + FMain.Text3.Text + "\" is not a whole number from 0 to 32767; " +
                           "retries stay at " + std::to_string(MinMod.RetryLimit);
    ++FMain.Revision;
  }
}

void Check1_Click() {
  FMain.Check1.Caption = FMain.Check1.Value == 1 ? "Групповой опрос" : "Одиночный опрос";
  SaveSettingsFromHandler();
}
void Check2_Click() { SaveSettingsFromHandler(); }
void Check3_Click() { SaveSettingsFromHandler(); }

void Command3_Click() {
  if (FMain.Timer1.Enabled) {
    FMain.Command3.Caption = "Старт";
    FMain.Timer1.Enabled = false;
  } else {
    FMain.Command3.Caption = "Стоп";
    FMain.Timer1.Enabled = true;
  }
  ++FMain.Revision;
}

void ListView1_ItemClick(int index) {
  FMain.ListView1.SelectedIndex = index;
  FMain.Command1.Enabled = true;
  ++FMain.Revision;
}

}  // namespace kelvix
