#pragma once
// kelvix --scan: the discovery of start-up without the window, printed for the operator.
#include <ostream>

#include "app/Options.h"

namespace kelvix {

// Runs the discovery of start-up on the installed adapter and writes what it found to out:
// the outline rows 0 to N + 1 of TopologyTable, five cells joined by "," each; an empty
// line; the tree, one node a line, indented by depth, with its key in brackets and its
// tag code after "tag " where it has one; then the status message. A failed discovery
// prints the outline as far as it got and no tree, and says why on err. Returns the
// process exit status: 0 when the discovery succeeded, 1 when it failed.
int ScanNetwork(std::ostream& out, std::ostream& err);

// ScanNetwork on standard output and standard error.
int RunScan(const Options& options);

}  // namespace kelvix
