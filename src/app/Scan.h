#pragma once
// kelvix --scan: the discovery of start-up without the window, printed for the operator.
#include "app/Options.h"

namespace kelvix {

// Runs the discovery on the installed adapter and prints what it found. Returns the
// process exit status: 0 when the discovery succeeded, 1 when it failed.
int RunScan(const Options& options);

}  // namespace kelvix
