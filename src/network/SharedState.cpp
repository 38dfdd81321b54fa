// The shared state's reset, as at program start: every module's own state with MinMod's.
#include "bus/MinMod.h"
#include "form/FMainModel.h"
#include "network/Reconnect.h"
#include "network/StartUp.h"
#include "sensors/LineHealth.h"
#include "tree/TreeWork.h"

namespace kelvix {

void ResetSharedState() {
  MinMod = MinModState{};
  TreeWork = TreeWorkState{};
  ResetFMain();
  NoteSessionOpen();
  ResetLineHealth();
}

}  // namespace kelvix
