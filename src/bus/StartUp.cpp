// Start-up: the program's entry into its own work, before the window takes over.
#include <cstdio>
#include <exception>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/ListWork.h"
#include "lists/LoadSave.h"
#include "tree/TreeWork.h"
#include "form/FMainModel.h"

namespace kelvix {
namespace {

constexpr int kListedFamilies[] = {0x28, 0x10, 0x26};  // DS18B20, DS18S20, DS2438
constexpr std::int16_t kMaxDevicesPerSearch = 100;
constexpr std::int16_t kFirstDiscoveryRetryLimit = 10;

// Steps 2 to 11. Any Failure leaves here at once; the window is shown by the caller.
void RunStartUpSteps() {
  SetStartUpDefaults();
  OpenSessionAndDiscover();
  BuildTreeView();
  LoadSettings();

  if (FMain.Check3.Value == 1) {
    try {
      LoadListsAndTree();  // also replaces TopologyTable and the tree
    } catch (const Failure& failure) {
      // A bad or missing lists file changes nothing; the operator must still learn why
      // the saved lists did not come back.
      MinMod.StatusText = failure.what();
      FMain.Label6.Caption = MinMod.StatusText;
      throw;
    }
  } else {
    FillRegularFromTree();
    ShowRegularList();
  }

  if (FMain.Check2.Value == 1) {
    FMain.Command3.Caption = "Stop";
    FMain.Timer1.Enabled = true;
    ++FMain.Revision;
  }
}

}  // namespace

void SetStartUpDefaults() {
  for (int i = 0; i < 3; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", kListedFamilies[i]);
    MinMod.FamilyCodes[static_cast<std::size_t>(i)] = hex;
  }
  MinMod.MaxDevices = kMaxDevicesPerSearch;
  TMReadDefaultPort(MinMod.PortNum, MinMod.PortType);  // its result tells nothing we use
  MinMod.StatusText = "0";
  // Bounds the first discovery only; the settings replace it in LoadSettings.
  MinMod.RetryLimit = kFirstDiscoveryRetryLimit;
}

void StartUp() {
  // A failing step ends start-up without a message of its own: the status line keeps
  // what discovery or Form Load put there. The note goes to the terminal for whoever
  // started the program from one.
  try {
    RunStartUpSteps();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "kelvix: start-up stopped: %s\n", failure.what());
  }
  ShowFMain();
}

}  // namespace kelvix
