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
// The status text as words for a terminal line: the clean start's "0" says how many
// devices the discovery found and that it needed no retry; a session or search retry
// message ("INITERR 2", "NSEARCHERR 1") says what was retried; anything else is as it is.
std::string StatusInWords(const std::string& status);
// Shows a message the operator must read in the status line and on standard error;
// `source` names what failed, for ClearShownFailure.
void ShowProblem(const std::string& text, const std::string& source = "");
// After `source` succeeded: the status line no longer shows the failure that the same
// source put there, if nothing has replaced it since. Other messages stay.
void ClearShownFailure(const std::string& source);

// A message for the rest of the running tick (a refused click): the readers empty the
// status line at every reading, so it is put back whenever the window repaints while the
// line is empty, and once more when the tick ends; a newer message is left standing.
void HoldNotice(const std::string& text);
// Shows the held notice if the status line is empty; Release drops it.
void ShowHeldNotice();
void ReleaseNotice();

}  // namespace kelvix
