#include "bus/MinMod.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {

MinModState MinMod;
TreeWorkState TreeWork;

void ResetSharedState() {
  MinMod = MinModState{};
  TreeWork = TreeWorkState{};
  ResetFMain();
}

}  // namespace kelvix
