#pragma once
// How a command that failed tells the operator: the status line and standard error. The
// status line keeps the system's own retry messages where the work wrote one; where it
// wrote none, the failure's own reason goes there, so no failure looks like success.
#include <string>

namespace kelvix {

struct Failure;

// Shows the failure of `what` (e.g. "rescan"): StatusText when the work wrote a message
// into it (it differs from `quiet`, its value before the work) or else the failure's
// reason, which StatusText then takes too. Both go to standard error.
void ShowFailure(const std::string& what, const Failure& failure, const std::string& quiet);
// Shows a message the operator must read in the status line and on standard error.
void ShowProblem(const std::string& text);
// After a command succeeded: the status line no longer shows a failure that
// ShowFailure or ShowProblem put there and nothing has replaced since.
void ClearShownFailure();

}  // namespace kelvix
