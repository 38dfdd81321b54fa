#pragma once
// LoadSave: the settings file and the lists file.
namespace kelvix {

// Writes the seven settings from the window's controls. Throws Failure.
void SaveSettings();
// Reads the settings file into the controls (their handlers fire). Throws Failure.
void LoadSettings();
// Writes the outline and both lists. Throws Failure.
void SaveLists();
// Reads the outline and both lists. Throws Failure.
void LoadLists();
// Gives listed devices' nodes their list names; marks rows without a node "NO!".
void MatchListsToTree();

}  // namespace kelvix
