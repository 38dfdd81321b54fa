#pragma once
// What the program sets up before start-up, without the window toolkit: the shared state,
// the data folder, the locale's decimal separator and the adapter named on the command line.
#include <memory>
#include <string>

#include "app/Options.h"
#include "adapters/Adapter.h"
#include "bus/Clock.h"

namespace kelvix {

// An adapter and whatever it runs on (a simulated network, an open port), kept alive
// together; the adapter goes first.
struct AdapterBundle {
  std::shared_ptr<void> backing;
  std::unique_ptr<Adapter> adapter;
};

// Makes the adapter for an --adapter value ("none", "sim", "sim:FILE"). Throws
// std::runtime_error with a message for the operator when it cannot be made.
AdapterBundle MakeAdapter(const std::string& name, Clock& clock);

// The decimal separator of the user's locale ('.' or ','), read without leaving the
// C library's numeric locale changed.
char LocaleDecimalSeparator();

// Resets the shared state, sets and creates the data folder, takes the locale's decimal
// separator and installs the adapter (kept until the next call). Returns false with a
// message in error when the program cannot run. A data folder that cannot be created is
// no reason: it is said on standard error, and start-up shows it in the status line.
bool PrepareRun(const Options& options, std::string& error);

// Claims the data folder for this process until it ends: one polling program per folder,
// since two would rewrite the same files. False with a message naming the holder when
// another program has it, and false with the reason when the lock cannot be taken at
// all (a folder that could not be created, or one that cannot be written): every mode
// that polls refuses to run then. Modes that only read and exit need not call it.
bool ClaimDataFolder(std::string& error);

}  // namespace kelvix
