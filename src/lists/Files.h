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

// One polling program per data folder: this file in the folder, locked while it runs,
// holds the process id of its owner.
constexpr const char* kLockFile = "kelvix.lock";

// The folder that holds the four files. Default: $XDG_DATA_HOME/kelvix, or
// ~/.local/share/kelvix.
std::string DefaultDataFolder();
void SetDataFolder(const std::string& folder);
const std::string& DataFolder();
// The full path of a file in the data folder.
std::string DataFile(const std::string& name);

// Creates the data folder (and its parents) when missing. Throws Failure, and keeps the
// reason for DataFolderProblem until the folder is set again or created.
void EnsureDataFolder();
// Why the data folder could not be created; empty when it could.
const std::string& DataFolderProblem();
// Replaces the file with the given contents: a temporary file of a name no other writer
// uses, beside the file, renamed over it. A symbolic link is written through to its
// target and stays a link; the file keeps its permission bits. Throws Failure, leaving
// the old file as it was.
void WriteFileWhole(const std::string& path, const std::string& contents);
// The first line of the file without its line end. Only a regular file is read, and only
// up to a sane length. Throws Failure naming the file when it cannot be read.
std::string ReadFirstLine(const std::string& path);

// The data folder's lock, held from LockDataFolder until UnlockDataFolder or the end of
// the process. Commands that only read and exit need none.
struct DataFolderLock {
  bool held = false;
  int descriptor = -1;
  bool inUse = false;    // another program holds it
  long holder = 0;       // that program's process id, when known
  std::string file;      // the lock file's path
  std::string problem;   // why it is not held, for the operator
};
// Takes the lock of the current data folder without waiting.
DataFolderLock LockDataFolder();
void UnlockDataFolder(DataFolderLock& lock);

}  // namespace kelvix
