#pragma once
// The DS2480B chip model on a network, behind a fresh pseudo-terminal and answering, for
// the scenarios that reach the network through the serial adapter.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"

namespace kelvix {

inline std::unique_ptr<sim::Ds2480bServer> ServeDs2480b(sim::Network& network) {
  auto server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(network));
  std::string error;
  EXPECT_TRUE(server->Open(error)) << error;
  server->Start();
  return server;
}

// Runs f on the network while the served chip's thread does not work on it (no server: at once).
inline void OnServedNetwork(sim::Ds2480bServer* server, const std::function<void()>& f) {
  std::unique_ptr<std::unique_lock<std::mutex>> lock;
  if (server) lock = std::make_unique<std::unique_lock<std::mutex>>(server->Lock());
  f();
}

}  // namespace kelvix
