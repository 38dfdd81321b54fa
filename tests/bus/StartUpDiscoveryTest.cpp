// Start-up up to its tree, on the demo network and with the adapter gone: what the window
// shows when it first opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bus/BusFixture.h"
#include "lists/Files.h"
#include "network/StartUp.h"

namespace kelvix::testing {
namespace {

class StartUpDiscovery : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    ResetSharedState();  // as the program starts: nothing set before StartUp
    // No settings file there, so start-up ends after the tree; never the operator's folder.
    SetDataFolder((std::filesystem::temp_directory_path() / ("kelvix-none-" + std::to_string(::getpid()))).string());
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (int i = 1; i <= FMain.TreeView1.Count(); ++i) paths.push_back(FMain.TreeView1.FullPath(i));
    return paths;
  }
};

TEST_F(StartUpDiscovery, DemoNetworkOpensWithItsCouplersAndBranches) {
  const auto demo = sim::MakeDemoNetwork(clock);
  sim::SimAdapter demoAdapter(*demo);
  FaultyAdapter counted(demoAdapter);
  InstallAdapter(&counted);

  StartUp();

  EXPECT_THAT(Paths(), ::testing::ElementsAre(
                           "ROOT", "ROOT\\Temp 0", "ROOT\\Coup 0", "ROOT\\Coup 0\\Main", "ROOT\\Coup 0\\Main\\Temp 1",
                           "ROOT\\Coup 0\\Aux", "ROOT\\Coup 1", "ROOT\\Coup 1\\Main", "ROOT\\Coup 1\\Main\\Temp S 0",
                           "ROOT\\Coup 1\\Main\\Temp 2", "ROOT\\Coup 1\\Aux", "ROOT\\Coup 1\\Aux\\Temp 3",
                           "ROOT\\Coup 1\\Aux\\Ain 1"));
  for (int i = 1; i <= FMain.TreeView1.Count(); ++i) EXPECT_TRUE(FMain.TreeView1.Node(i).Expanded) << i;
  EXPECT_EQ(MinMod.StatusText.rfind("Start-up stopped: no settings file ", 0), 0u)
      << "a discovery without a retry, then no settings: " << MinMod.StatusText;
  EXPECT_EQ(counted.sessionStarts, 1);
  EXPECT_TRUE(FMain.Shown);
}

TEST_F(StartUpDiscovery, AdapterGoneTriesThreeTimesAndOpensAnEmptyWindow) {
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 1));
  network.faults().adapterAbsent = true;

  StartUp();

  EXPECT_EQ(adapter.sessionStarts, 3) << "RetryLimit 10 during the first discovery";
  EXPECT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started");
  EXPECT_EQ(FMain.TreeView1.Count(), 0);
  EXPECT_TRUE(FMain.Shown);
  EXPECT_EQ(MinMod.RegularCount, 0);
}

}  // namespace
}  // namespace kelvix::testing
