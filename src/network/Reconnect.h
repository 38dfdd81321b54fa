#pragma once
// A session lost to a failed discovery (the adapter unplugged, answering late after a
// power cut, the serial front end stopped) comes back by itself while polling runs from
// an outline the program already has: the polling timer tries to open it again now and
// then. The outline is not searched again; the operator's rescan does that.
#include <functional>

namespace kelvix {

// Runs a discovery (the session start and search of start-up or a rescan). When it fails,
// TopologyTable is put back as it was before, so the outline, the tree on screen and what
// Save writes keep agreeing, and the session counts as lost; the Failure goes on.
// A discovery that met errors (it left a retry message in StatusText) is repeated until
// two in a row find the same outline, at most five times; when none agree it fails.
void DiscoverOrKeepOutline(const std::function<void()>& discovery);

// A discovery failed: the session may be closed or half open.
void NoteSessionLost();
// A discovery succeeded, or the session was opened again.
void NoteSessionOpen();
bool SessionLost();
// While the session is lost: one try at opening it (session and adapter setup, no
// retries), at most once every few seconds of the clock. True when it is open now.
bool ReopenLostSession();

}  // namespace kelvix
