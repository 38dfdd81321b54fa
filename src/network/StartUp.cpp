// Start-up: the program's entry into its own work, before the window takes over.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "network/Discovery.h"
#include "network/Reconnect.h"
#include "bus/Tmex.h"
#include "form/FMainModel.h"
#include "form/Report.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "lists/LoadSave.h"
#include "network/StartUp.h"
#include "tree/TreeWork.h"

namespace kelvix {
namespace {

constexpr int kListedFamilies[] = {0x28, 0x10, 0x26};  // DS18B20, DS18S20, DS2438
constexpr std::int16_t kMaxDevicesPerSearch = 100;
constexpr std::int16_t kFirstDiscoveryRetryLimit = 10;
const std::string kCleanStatus = "0";  // StatusText after a discovery without retries

// Steps 2 to 11. Any Failure leaves here at once; the window is shown by the caller.
void RunStartUpSteps() {
  SetStartUpDefaults();
  // A failed discovery does not stop start-up before the settings: they do not depend on
  // the network, and a window left on its defaults would write them over the saved ones
  // at the operator's first click. With autoload the lists file carries the saved
  // outline, so an unattended monitor whose adapter answers late (after a power cut)
  // comes back by itself: its rows read "Err" until the session opens.
  bool discovered = true;
  try {
    DiscoverOrKeepOutline(OpenSessionAndDiscover);
    BuildTreeView();
  } catch (const Failure& failure) {
    discovered = false;
    ShowFailure("discovery failed", failure, kCleanStatus);
  }

  if (!std::filesystem::exists(DataFile(kSettingsFile))) {
    // The first start: nothing to restore, and nothing the operator must be told beyond
    // the terminal note.
    throw Failure("no settings file " + DataFile(kSettingsFile) + " yet; the lists are left empty");
  }
  try {
    LoadSettings();
  } catch (const Failure& failure) {
    ShowFailure("settings not loaded", failure, MinMod.StatusText);
    throw;
  }

  if (FMain.Check3.Value == 1) {
    try {
      LoadListsAndTree();  // also replaces TopologyTable and the tree
    } catch (const Failure& failure) {
      // A bad or missing lists file changes nothing; the operator must still learn why
      // the saved lists did not come back.
      ShowFailure("lists not loaded", failure, MinMod.StatusText);
      throw;
    }
  } else {
    // Without a network there is nothing to list, and an empty list polled would
    // rewrite the regular log empty.
    if (!discovered) throw Failure("no network discovered; the lists are left empty");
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

bool StartUp() {
  // A failing step ends start-up; the status line shows the failure's message (a
  // retry message of the discovery, or the reason), and the terminal gets a note for
  // whoever started the program from one.
  bool complete = true;
  try {
    RunStartUpSteps();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "kelvix: start-up stopped: %s\n", failure.what());
    complete = false;
    // The status line must not read as a clean start when start-up stopped: where no
    // step put its own message there, the reason goes there too.
    if (MinMod.StatusText == kCleanStatus || MinMod.StatusText.empty()) {
      MinMod.StatusText = std::string("Start-up stopped: ") + failure.what();
      FMain.Label6.Caption = MinMod.StatusText;
    }
  }
  // Without its folder nothing can be saved or logged: that outweighs every other message.
  if (!DataFolderProblem().empty()) {
    MinMod.StatusText = DataFolderProblem();
    FMain_Load();
    FMain.Label6.Caption = MinMod.StatusText;
  }
  ShowFMain();
  return complete;
}

}  // namespace kelvix
