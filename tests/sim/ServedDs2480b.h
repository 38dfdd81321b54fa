#pragma once
// The DS2480B chip model on a network, behind a fresh pseudo-terminal and answering, for
// the scenarios that reach the network through the serial adapter.
#include <gtest/gtest.h>

#include <memory>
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

}  // namespace kelvix
