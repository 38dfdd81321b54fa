// The tree built from an outline: shape, node texts and their numbering, tag codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "network/StartUp.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

using ::testing::ElementsAre;

const std::string C = "1F00000001230045";   // a coupler
const std::string S1 = "2800000000100066";  // DS18B20 on its Main branch
const std::string S2 = "1000000000200077";  // DS18S20 on its Aux branch
const std::string T = "2600000000050088";   // DS2438 on the line

class Tree : public ::testing::Test {
 protected:
  ScriptedHost host;
  void SetUp() override {
    ResetSharedState();
    InstallWindowHost(&host);
  }
  void TearDown() override { InstallWindowHost(nullptr); }

  // Row k of the argument goes to table row 1 + k, which keeps table row 0 empty. A row's depth is
  // the column of its key, and the number after a key counts the rows nested below it: "ROOT" with
  // "7" has seven rows, and the coupler with "5" has Main, S1, Aux, S2 and Aux-less.
  static void SetOutline(const std::vector<std::vector<std::string>>& rows) {
    for (std::size_t k = 0; k < rows.size(); ++k)
      for (std::size_t c = 0; c < rows[k].size(); ++c) MinMod.TopologyTable[c][1 + k] = rows[k][c];
  }
  // One line per node: index, parent index, key, text, tag.
  static std::vector<std::string> Nodes() {
    std::vector<std::string> lines;
    const auto& tree = FMain.TreeView1;
    // Tree indexes start at 1 and parent 0 means none; " (collapsed)" is appended only for nodes
    // that are not expanded, so every expected line below also asserts that its node is expanded.
    for (int i = 1; i <= tree.Count(); ++i) {
      const auto& n = tree.Node(i);
      lines.push_back(std::to_string(i) + "<" + std::to_string(n.Parent) + " " + n.Key + " | " + n.Text + " | " +
                      n.Tag + (n.Expanded ? "" : " (collapsed)"));
    }
    return lines;
  }
};

TEST_F(Tree, OutlineWithACouplerBecomesNodesInTableOrderWithTheirTags) {
  SetOutline({{"ROOT", "7"},
              {"", C, "5"},
              {"", "", "Main " + C, "1"},
              {"", "", "", S1},
              {"", "", "Aux " + C, "1"},
              {"", "", "", S2},
              {"", "", "Aux-less"},  // a leaf at depth 2 is shown as it stands
              {"", T}});

  BuildTreeView();

  // Only a sensor under a coupler branch carries a tag: "55" plus the coupler key plus "A5" under
  // Main, or "33FFFFFF" under Aux. With a 16-character key that is 2 + 16 + 2 = 20 and 2 + 16 + 8
  // = 26 characters.
  const std::string mainTag = "55" + C + "A5";
  const std::string auxTag = "55" + C + "33FFFFFF";
  // Counters run per kind in table order, and the DS18S20 shares its counter with the DS2438: the
  // coupler is Coup 0, S1 is Temp 0, S2 takes Temp S 0 and T then gets Ain 1.
  EXPECT_THAT(Nodes(), ElementsAre("1<0 ROOT | ROOT | ",                     //
                                   "2<1 " + C + " | Coup 0 | ",              //
                                   "3<2 Main " + C + " | Main | ",           //
                                   "4<3 " + S1 + " | Temp 0 | " + mainTag,   //
                                   "5<2 Aux " + C + " | Aux | ",             //
                                   "6<5 " + S2 + " | Temp S 0 | " + auxTag,  //
                                   "7<2 Aux-less | Aux | ",                  //
                                   "8<1 " + T + " | Ain 1 | "));
  EXPECT_EQ(mainTag.size(), 20u);
  EXPECT_EQ(auxTag.size(), 26u);
  // FullPath joins the node texts, not the keys, with backslashes.
  EXPECT_EQ(FMain.TreeView1.FullPath(6), "ROOT\\Coup 0\\Aux\\Temp S 0");
  EXPECT_TRUE(FMain.Shown) << "the first build shows the window";
  // A successful build leaves row 0 of the outline empty and resets every kind counter to zero;
  // that reset is why the next test gets the same tree twice.
  for (int c = 0; c < kTopologyColumns; ++c) EXPECT_EQ(MinMod.TopologyTable[c][0], "") << c;
  EXPECT_THAT(TreeWork.KindCounters, ::testing::Each(0));
}

TEST_F(Tree, BuildingTheSameTableTwiceGivesTheSameTree) {
  SetOutline({{"ROOT", "4"}, {"", T}, {"", S2}, {"", "2600000000990011"}, {"", S1}});
  BuildTreeView();
  const auto first = Nodes();
  BuildTreeView();
  EXPECT_EQ(Nodes(), first);
  EXPECT_THAT(first, ElementsAre("1<0 ROOT | ROOT | ", "2<1 " + T + " | Ain 0 | ", "3<1 " + S2 + " | Temp S 1 | ",
                                 "4<1 2600000000990011 | Ain 2 | ", "5<1 " + S1 + " | Temp 0 | "));
}

TEST_F(Tree, AnEmptyNetworkGivesTheRootAlone) {
  SetOutline({{"ROOT", "0"}});
  BuildTreeView();
  EXPECT_THAT(Nodes(), ElementsAre("1<0 ROOT | ROOT | "));
}

TEST(MakeNodeTextTest, NamesByFamilyWithTheirCounters) {
  ResetSharedState();
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"1F00000000000001", "Coup 0"},   {"2800000000000002", "Temp 0"},
      {"2600000000000003", "Ain 0"},    {"1000000000000004", "Temp S 1"},
      {"2800000000000005", "Temp 1"},   {"1F00000000000006", "Coup 1"},
      {"2600000000000007", "Ain 2"},    {"Main 1F00000000000001", "Main"},
      {"Aux 1F00000000000001", "Aux"},  {"0100000000000008", "0100000000000008"},
      {"2200000000000009", "2200000000000009"}, {"", ""},
      {"1f0000000000000A", "Coup 2"},
  };
  // Texts follow the families case-insensitively ("1f" is still a coupler); a branch key keeps
  // only its first word, and an unknown family or an empty key is shown as it stands without
  // touching a counter.
  for (const auto& c : cases) EXPECT_EQ(MakeNodeText(c.name), c.text) << c.name;
  EXPECT_EQ(TreeWork.KindCounters[0], 3);
  EXPECT_EQ(TreeWork.KindCounters[1], 2);
  EXPECT_EQ(TreeWork.KindCounters[2], 3);
}

TEST_F(Tree, ADuplicateKeyFailsAndKeepsTheCountersRunning) {
  SetOutline({{"ROOT", "3"}, {"", S1}, {"", T}, {"", S1}});
  // S1 appears twice, so adding its second node throws Failure after ROOT, S1 and T were added;
  // the counters are not reset on this path (Temp reached 2, Ain 1).
  EXPECT_THROW(BuildTreeView(), Failure);
  EXPECT_EQ(FMain.TreeView1.Count(), 3) << "the nodes added before the failure stay";
  EXPECT_EQ(TreeWork.KindCounters[1], 2);
  EXPECT_EQ(TreeWork.KindCounters[2], 1);
}

TEST_F(Tree, AnOutlineThatPointsOutsideTheTableFailsWithoutCrashing) {
  // Neither outline may be read beyond the table: one claims 5000 rows, the other nests a key one
  // column deeper than a parent can stand; each must end in Failure.
  const std::vector<std::vector<std::vector<std::string>>> outlines = {
      {{"ROOT", "5000"}, {"", S1}},                              // count beyond the last row
      {{"ROOT", "3"}, {"", "A", "2"}, {"", "", "B", "1"}, {"", "", "", "X", "1"}},  // a parent at depth 4
  };
  for (const auto& outline : outlines) {
    ResetSharedState();
    SetOutline(outline);
    EXPECT_THROW(BuildTreeView(), Failure);
  }
}

TEST_F(Tree, TagCodesOfEveryKindOfNode) {
  auto& tree = FMain.TreeView1;
  tree.Add("", "ROOT", "ROOT");
  tree.Add("ROOT", C, "Coup 0");
  tree.Add(C, "Main " + C, "Main");
  tree.Add("Main " + C, S1, "Temp 0");
  tree.Add(C, "Aux " + C, "Aux");
  tree.Add("Aux " + C, S2, "Temp S 0");
  tree.Add("ROOT", T, "Ain 0");
  // A coupler under a Main branch is not a sensor, so it gets an empty tag like ROOT, the branches
  // and the DS2438 on the line; index 99, past Count, throws.
  tree.Add("Main " + C, "1F000000000000FF", "Coup 1");
  const std::vector<std::string> tags{"", "", "", "55" + C + "A5", "", "55" + C + "33FFFFFF", "", ""};
  for (int i = 1; i <= tree.Count(); ++i) EXPECT_EQ(BuildTagCode(i), tags[static_cast<std::size_t>(i) - 1]) << i;
  EXPECT_THROW(BuildTagCode(99), Failure);
}

}  // namespace
}  // namespace kelvix
