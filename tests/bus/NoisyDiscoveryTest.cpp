// Discovery on a line that damages read bits: a search that had to retry may end with a
// network missing devices that still looks whole. Such a discovery is repeated until two
// in a row agree; so whenever a noisy discovery succeeds, its outline is the network's,
// and when it fails the outline on screen stays as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bus/BusFixture.h"
#include "bus/Failure.h"
#include "network/Discovery.h"
#include "network/Reconnect.h"
#include "network/StartUp.h"

namespace kelvix::testing {
namespace {

using NoisyDiscovery = BusFixture;

TEST_F(NoisyDiscovery, ASuccessfulDiscoveryOnANoisyLineFindsTheWholeNetwork) {
  const auto demo = sim::MakeDemoNetwork(clock);
  sim::SimAdapter demoAdapter(*demo);
  InstallAdapter(&demoAdapter);
  ResetSharedState();
  SetStartUpDefaults();
  DiscoverOrKeepOutline(OpenSessionAndDiscover);
  ASSERT_EQ(MinMod.StatusText, "0");
  const auto clean = MinMod.TopologyTable;

  int succeeded = 0, failed = 0, retried = 0;
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    demo->faults().seed = seed;
    demo->faults().readBitErrorRate = 0.002;
    ResetSharedState();
    SetStartUpDefaults();
    MinMod.TopologyTable[0][1] = "saved outline";
    const auto before = MinMod.TopologyTable;
    try {
      DiscoverOrKeepOutline(OpenSessionAndDiscover);
      ++succeeded;
      retried += MinMod.StatusText != "0";
      EXPECT_TRUE(MinMod.TopologyTable == clean) << "seed " << seed << ", status " << MinMod.StatusText;
    } catch (const Failure&) {
      ++failed;
      EXPECT_TRUE(MinMod.TopologyTable == before) << "seed " << seed;
    }
  }
  std::printf("noisy discoveries: %d succeeded (%d after retries), %d failed\n", succeeded, retried, failed);
  EXPECT_GT(retried, 0) << "the noise must reach the search for this test to mean anything";
}

}  // namespace
}  // namespace kelvix::testing
