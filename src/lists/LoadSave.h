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
// Loads the lists file, rebuilds the tree from the loaded outline, names the listed
// devices' nodes and rebuilds both list views. Throws Failure, having changed nothing
// when the file cannot be read or is malformed.
void LoadListsAndTree();

}  // namespace kelvix
