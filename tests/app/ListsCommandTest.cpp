// The lists file made and edited from the command line: written from the network found,
// merged with the lists already in it, names given by ROM, refused where it would lose
// something; and what it writes is what the window loads and saves as its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ListsCommand.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/LoadSave.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "ui/DataFolderFixture.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

using ::testing::HasSubstr;

// The demo network's sensors, in the order the regular list takes them from the tree
// (DS18B20s, then the DS18S20, then the DS2438).
const std::vector<std::string> kDemoRoms{"28012E1C0A000033", "28042E1C0A0000D8", "28022E1C0A00006A",
                                         "28032E1C0A00005D", "10014C9B010800AC", "2601A8F301000009"};

class ListsCommand : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    InstallClock(&clock);
    network = sim::MakeDemoNetwork(clock);
    adapter = std::make_unique<sim::SimAdapter>(*network);
    InstallAdapter(adapter.get());
  }
  void TearDown() override {
    DataFolderTest::TearDown();
    InstallClock(nullptr);
  }

  int Run(std::vector<std::string> names, bool writeLists = true) {
    Options options;
    options.scan = writeLists;
    options.writeLists = writeLists;
    options.rowNames = std::move(names);
    out.str("");
    err.str("");
    return RunListsCommand(options, out, err);
  }

  // The lists as the window holds them: ROM and name of each row.
  template <typename Table>
  static std::vector<std::string> Rows(const Table& table, int count) {
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < static_cast<std::size_t>(count); ++r) rows.push_back(table[2][r] + " " + table[0][r]);
    return rows;
  }

  VirtualClock clock;
  std::unique_ptr<sim::Network> network;
  std::unique_ptr<sim::SimAdapter> adapter;
  std::ostringstream out, err;
};

TEST_F(ListsCommand, WrittenFromTheNetworkAndLoadedByTheWindowUnchanged) {
  ASSERT_EQ(Run({"28012e1c0a000033=Котёл", "2601A8F301000009=Battery"}), 0) << err.str();
  const std::string written = ReadFile("set2.txt");
  EXPECT_THAT(out.str(), HasSubstr("wrote " + PathOf("set2.txt")));
  EXPECT_THAT(out.str(), HasSubstr("autoload"));  // no set1.txt yet: the operator is told what it needs
  // One line ended by CR LF; after the outline the regular list's six rows, then an empty
  // special list.
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.substr(written.size() - 5), ",0,\r\n");
  EXPECT_THAT(written, HasSubstr(",6,Котёл,2,28012E1C0A000033,0,ROOT\\Temp 0,"));
  EXPECT_THAT(written, HasSubstr(",Battery,13,2601A8F301000009,5,ROOT\\Coup 1\\Aux\\Ain 1,"));

  // The window's start-up with autoload takes it, and its save writes the same bytes.
  ResetSharedState();
  InstallWindowHost(&host);
  WriteFile("set1.txt", "1,750,10,10,0,1,0");
  ASSERT_TRUE(StartUp());
  const auto rows = Rows(MinMod.RegularTable, MinMod.RegularCount);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.front(), "28012E1C0A000033 Котёл");
  EXPECT_EQ(rows.back(), "2601A8F301000009 Battery");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].substr(0, 16), kDemoRoms[r]);
    EXPECT_NE(MinMod.RegularTable[5][r], "NO!") << rows[r];
  }
  EXPECT_EQ(FMain.TreeView1.Node(FMain.TreeView1.IndexOfKey("2601A8F301000009")).Text, "Battery");
  Command4_Click();
  EXPECT_EQ(ReadFile("set2.txt"), written);
}

TEST_F(ListsCommand, ARescanKeepsListsPlacesAndNamesAndDropsWhatIsGone) {
  ASSERT_EQ(Run({}), 0) << err.str();
  // The operator's lists: the DS2438 moved to the special list and named, a blank row,
  // and a sensor that is no longer on the network.
  ResetSharedState();
  InstallWindowHost(&host);
  LoadLists();
  const std::string gone = "28AA00000000001F";
  const auto put = [](auto& table, std::size_t row, std::vector<std::string> cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) table[c][row] = cells[c];
  };
  put(MinMod.RegularTable, 5, {"", "", "", "5", ""});         // blank, holding a log line
  put(MinMod.RegularTable, 6, {"Old probe", "3", gone, "6", "ROOT\\Old probe"});
  MinMod.RegularCount = 7;
  put(MinMod.SpecialTable, 0, {"Battery", "13", "2601A8F301000009", "0", "ROOT\\Coup 1\\Aux\\Ain 1"});
  MinMod.SpecialCount = 1;
  put(MinMod.RegularTable, 0, {"Boiler", "2", "28012E1C0A000033", "0", "ROOT\\Temp 0"});
  SaveLists();

  ResetSharedState();
  ASSERT_EQ(Run({"28042E1C0A0000D8=Hall"}), 0) << err.str();
  EXPECT_THAT(out.str(), HasSubstr("left the lists, not found on the network: " + gone + "  Old probe"));
  ResetSharedState();
  LoadLists();
  EXPECT_EQ(Rows(MinMod.RegularTable, MinMod.RegularCount),
            (std::vector<std::string>{"28012E1C0A000033 Boiler", "28042E1C0A0000D8 Hall", "28022E1C0A00006A Temp 2",
                                      "28032E1C0A00005D Temp 3", "10014C9B010800AC Temp S 0", " "}));
  EXPECT_EQ(Rows(MinMod.SpecialTable, MinMod.SpecialCount), (std::vector<std::string>{"2601A8F301000009 Battery"}));
  for (std::size_t r = 0; r < static_cast<std::size_t>(MinMod.RegularCount); ++r)
    EXPECT_EQ(MinMod.RegularTable[3][r], std::to_string(r)) << "the File ID names the row's place";
}

TEST_F(ListsCommand, RefusalsLeaveTheFileAsItWas) {
  // --name alone needs a lists file to edit.
  EXPECT_EQ(Run({"28012E1C0A000033=Boiler"}, false), 1);
  EXPECT_THAT(err.str(), HasSubstr("set2.txt"));
  EXPECT_EQ(ReadFile("set2.txt"), "<missing>");

  ASSERT_EQ(Run({}), 0) << err.str();
  const std::string good = ReadFile("set2.txt");
  struct Case {
    std::vector<std::string> names;
    bool scan;
    int status;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {{"28FFFFFFFFFFFFFF=Nobody"}, false, 1, "--name: 28FFFFFFFFFFFFFF is in neither list"},
           {{"28FFFFFFFFFFFFFF=Nobody"}, true, 1, "in neither list"},
           {{"28012E1C0A000033=A,B"}, false, 2, "without a comma"},
           {{"28012E1C0A00003=Short"}, false, 2, "16 hexadecimal digits"},
           {{"28012E1C0A000033"}, false, 2, "ROM=TEXT"},
           {{"28012E1C0A000033=" + std::string(256, 'x')}, false, 2, "1 to 255 bytes"},
       }) {
    EXPECT_EQ(Run(c.names, c.scan), c.status) << c.names[0];
    EXPECT_THAT(err.str(), HasSubstr(c.said));
    EXPECT_EQ(ReadFile("set2.txt"), good) << c.names[0];
  }
  // A damaged file is not overwritten by a rescan.
  WriteFile("set2.txt", "3,garbage,\r\n");
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(ReadFile("set2.txt"), "3,garbage,\r\n");
  // Nor is anything written when the network cannot be discovered.
  WriteFile("set2.txt", good);
  network->faults().adapterAbsent = true;
  EXPECT_EQ(Run({}), 1);
  EXPECT_THAT(err.str(), HasSubstr("left as it was"));
  EXPECT_EQ(ReadFile("set2.txt"), good);
}

}  // namespace
}  // namespace kelvix
