// Network description files (JSON).
#include "sim/Network.h"

namespace sim {

std::unique_ptr<Network> LoadNetworkFile(const std::string& path, kelvix::Clock&) {
  throw NetworkError(path + ": network files are not read yet");
}

}  // namespace sim
