// Placeholder until the simulated network lands: enough to link.
#include "sim/Network.h"

namespace sim {
struct Network::Impl {};
}  // namespace sim
