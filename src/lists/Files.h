#pragma once
// The data folder and the four text files in it. Every file is written whole through a
// temporary file in the same folder and renamed over the old one, so a reader never
// finds it empty or half written.
#include <string>

namespace kelvix {

constexpr const char* kSettingsFile = "set1.txt";
constexpr const char* kListsFile = "set2.txt";
constexpr const char* kRegularLog = "log1.txt";
constexpr const char* kSpecialLog = "log2.txt";

// The folder that holds the four files. Default: $XDG_DATA_HOME/kelvix, or
// ~/.local/share/kelvix.
std::string DefaultDataFolder();
void SetDataFolder(const std::string& folder);
const std::string& DataFolder();
// The full path of a file in the data folder.
std::string DataFile(const std::string& name);

// Creates the data folder (and its parents) when missing. Throws Failure.
void EnsureDataFolder();
// Replaces the file with the given contents (temporary file + rename). Throws Failure,
// leaving the old file as it was.
void WriteFileWhole(const std::string& path, const std::string& contents);
// The first line of the file without its line end. Throws Failure when it cannot be read.
std::string ReadFirstLine(const std::string& path);

}  // namespace kelvix
