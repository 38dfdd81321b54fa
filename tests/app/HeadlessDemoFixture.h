#pragma once
// A data folder of the test's own (DataFolderTest) with the built-in demo network on a
// virtual clock installed through the simulated adapter, ready for a headless run; the
// headless stop request cleared before and after.
#include <memory>

#include "app/Headless.h"
#include "bus/Clock.h"
#include "bus/Tmex.h"
#include "sim/Network.h"
#include "ui/DataFolderFixture.h"

namespace kelvix::testing {

class HeadlessDemoTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    ClearHeadlessStop();
    InstallClock(&clock);
    network = sim::MakeDemoNetwork(clock);
    adapter = std::make_unique<sim::SimAdapter>(*network);
    InstallAdapter(adapter.get());
  }
  void TearDown() override {
    ClearHeadlessStop();
    DataFolderTest::TearDown();
    InstallClock(nullptr);
  }

  VirtualClock clock;
  std::unique_ptr<sim::Network> network;
  std::unique_ptr<sim::SimAdapter> adapter;
};

}  // namespace kelvix::testing
