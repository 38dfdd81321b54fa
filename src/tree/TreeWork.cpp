// Placeholder: filled in by the work on this module.
#include "tree/TreeWork.h"

namespace kelvix {

void BuildTreeView() {}
std::string MakeNodeText(const std::string& name) { return name; }
std::string BuildTagCode(int) { return {}; }

}  // namespace kelvix
