#pragma once
// LoadSave: the settings file and the lists file.
#include <cstddef>

namespace kelvix {

// The longest name a list row or tree node may have, in bytes (127 Cyrillic letters or
// 255 Latin ones), and the longest field of the lists file: a path of four such names.
// Longer ones come only from a damaged file, which is refused, or from pasted text, which
// a rename refuses.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestListsField = 4 * kLongestName + 3;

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
