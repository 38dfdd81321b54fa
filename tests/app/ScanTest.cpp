// kelvix --scan as an operator reads it: the outline, the tree with keys and tag codes,
// the status message and the exit status, on the demo network and on a missing adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Run.h"
#include "app/Scan.h"
#include "bus/Tmex.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Scan : public ::testing::Test {
 protected:
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvix-scan-" + std::to_string(::getpid()));
  std::ostringstream out, err;

  // Sets up the run as the command line does, then scans.
  int RunWith(const std::string& adapter) {
    Options options;
    options.adapter = adapter;
    options.dataDir = folder.string();
    options.scan = true;
    std::string error;
    EXPECT_TRUE(PrepareRun(options, error)) << error;
    return ScanNetwork(out, err);
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    std::filesystem::remove_all(folder);
  }
};

TEST_F(Scan, DemoNetworkPrintsOutlineTreeAndStatus) {
  // The demo network on a virtual clock (the program's own scan runs on the real one and
  // waits out the bus time): a room thermometer and two couplers on the line; the first
  // coupler holds a DS18B20 and a DS18S20 on Main and a DS18B20 and a DS2438 on Aux, the
  // second a DS18B20 on Main. The second coupler comes first in search order.
  ResetSharedState();
  VirtualClock clock;
  const auto network = sim::MakeDemoNetwork(clock);
  sim::SimAdapter adapter(*network);
  InstallAdapter(&adapter);

  EXPECT_EQ(ScanNetwork(out, err), 0);

  const std::string hub1 = "1F015A1300000016", hub2 = "1F025A130000004F";
  const std::string onMain1 = "55" + hub1 + "A5", onAux1 = "55" + hub1 + "33FFFFFF", onMain2 = "55" + hub2 + "A5";
  EXPECT_EQ(onMain1.size(), 20u);
  EXPECT_EQ(onAux1.size(), 26u);
  const std::vector<std::string> expected{
      ",,,,",
      "ROOT,12,,,",
      ",28012E1C0A000033,,,",
      "," + hub2 + ",3,,",
      ",,Main " + hub2 + ",1,",
      ",,,28042E1C0A0000D8,",
      ",,Aux " + hub2 + ",0,",
      "," + hub1 + ",6,,",
      ",,Main " + hub1 + ",2,",
      ",,,10014C9B010800AC,",
      ",,,28022E1C0A00006A,",
      ",,Aux " + hub1 + ",2,",
      ",,,28032E1C0A00005D,",
      ",,,2601A8F301000009,",
      "",
      "ROOT [ROOT]",
      "  Temp 0 [28012E1C0A000033]",
      "  Coup 0 [" + hub2 + "]",
      "    Main [Main " + hub2 + "]",
      "      Temp 1 [28042E1C0A0000D8] tag " + onMain2,
      "    Aux [Aux " + hub2 + "]",
      "  Coup 1 [" + hub1 + "]",
      "    Main [Main " + hub1 + "]",
      "      Temp S 0 [10014C9B010800AC] tag " + onMain1,
      "      Temp 2 [28022E1C0A00006A] tag " + onMain1,
      "    Aux [Aux " + hub1 + "]",
      "      Temp 3 [28032E1C0A00005D] tag " + onAux1,
      "      Ain 1 [2601A8F301000009] tag " + onAux1,
      "discovery done: 8 devices found, no retries"};
  EXPECT_THAT(Lines(out.str()), ::testing::ElementsAreArray(expected));
  EXPECT_EQ(err.str(), "");
  EXPECT_GT(clock.slept(), 0.0) << "the bus time ran on the virtual clock";
}

TEST_F(Scan, MissingAdapterPrintsTheEmptyOutlineAndTheLastSessionMessage) {
  EXPECT_EQ(RunWith("none"), 1);
  EXPECT_THAT(Lines(out.str()), ::testing::ElementsAre(",,,,", "ROOT,0,,,", "",
                                                         "INITERR 1 (starting the 1-Wire session failed and was retried)"));
  EXPECT_THAT(err.str(), ::testing::HasSubstr("discovery failed"));
  EXPECT_EQ(FMain.TreeView1.Count(), 0) << "no tree from a failed discovery";
}

}  // namespace
}  // namespace kelvix
