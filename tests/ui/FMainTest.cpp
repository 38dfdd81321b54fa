// The window's handlers, driven as the operator drives them, with the settings file they
// rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "form/convert.h"
#include "network/StartUp.h"
#include "ui/DataFolderFixture.h"

namespace kelvix {
namespace {

// Each test starts with a data folder and a window already shown; the retry bound starts at 10, a
// known value for the tests that read it.
class Window : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    MinMod.RetryLimit = 10;
    ShowFMain();
  }
  // Reads "<missing>" while the settings file has not been written, as the unchanged-value test
  // expects.
  std::string File() const { return ReadFile("set1.txt"); }

  // One typed key into a field: the key filter, then the edit it lets through.
  void Type(TextBox& box, int key) {
    // The filter sets a refused key to 0, and then nothing is typed; key 8 is backspace and
    // removes the last character, doing nothing on an empty field.
    FilterDigitKey(key);
    if (key == 0) return;
    std::string text = box.Text;
    if (key == 8) {
      if (!text.empty()) text.pop_back();
    } else {
      text += static_cast<char>(key);
    }
    // Setting the text is what runs the field's change handler, which rewrites the settings file.
    SetText(box, text);
  }
};

// Only '0' to '9' and backspace pass; '/' and ':' sit just outside the digits in ASCII and are
// cleared to 0 like every other key.
TEST(FilterDigitKey, KeepsDigitsAndBackspaceOnly) {
  struct Case {
    int key;
    int expected;
  };
  const Case cases[] = {{'0', '0'}, {'9', '9'}, {8, 8},  {'a', 0},  {13, 0},  {' ', 0},
                        {'-', 0},   {',', 0},   {'.', 0}, {'/', 0}, {':', 0}, {127, 0}};
  for (const Case& c : cases) {
    int key = c.key;
    FilterDigitKey(key);
    EXPECT_EQ(key, c.expected) << "key " << c.key;
  }
}

// The file is one line of seven comma-separated fields and Text2 is the third; the refused 'a'
// leaves the file as it was, and backspace takes the 3 off again.
TEST_F(Window, TypingRewritesTheFileAfterEveryAcceptedKey) {
  SetText(FMain.Text2, "");
  EXPECT_EQ(File(), "0,1000,,100,0,0,0\r\n");
  const std::vector<std::pair<int, std::string>> steps = {
      {'1', "0,1000,1,100,0,0,0\r\n"},  {'2', "0,1000,12,100,0,0,0\r\n"}, {'a', "0,1000,12,100,0,0,0\r\n"},
      {'3', "0,1000,123,100,0,0,0\r\n"}, {8, "0,1000,12,100,0,0,0\r\n"}};
  for (const auto& [key, file] : steps) {
    Type(FMain.Text2, key);
    EXPECT_EQ(File(), file) << "after key " << key;
  }
  EXPECT_EQ(FMain.Text2.Text, "12");
}

// Text4 is the seventh field: emptying it writes the line with an empty last field before the line
// end.
TEST_F(Window, EmptiedSpecialIntervalWritesAnEmptySeventhField) {
  Type(FMain.Text4, 8);
  EXPECT_EQ(FMain.Text4.Text, "");
  EXPECT_EQ(File(), "0,1000,5,100,0,0,\r\n");
}

TEST_F(Window, ReadingMethodCaptionFollowsEachClick) {
  SetValue(FMain.Check1, 1);
  EXPECT_EQ(FMain.Check1.Caption, "Групповой опрос");
  EXPECT_EQ(File(), "1,1000,5,100,0,0,0\r\n");
  SetValue(FMain.Check1, 0);
  EXPECT_EQ(FMain.Check1.Caption, "Одиночный опрос");
  EXPECT_EQ(File(), "0,1000,5,100,0,0,0\r\n");
}

TEST_F(Window, StartStopTogglesTheTimerAndNamesTheNextAction) {
  ASSERT_FALSE(FMain.Timer1.Enabled);
  Command3_Click();
  EXPECT_EQ(FMain.Command3.Caption, "Стоп");
  EXPECT_TRUE(FMain.Timer1.Enabled);
  Command3_Click();
  EXPECT_EQ(FMain.Command3.Caption, "Старт");
  EXPECT_FALSE(FMain.Timer1.Enabled);
}

// The autostart caption is "Stop", not the "Стоп" a click writes, yet one click still stops the
// timer and sets "Старт".
TEST_F(Window, OneClickStopsAnAutostartedPolling) {
  FMain.Command3.Caption = "Stop";
  FMain.Timer1.Enabled = true;
  Command3_Click();
  EXPECT_EQ(FMain.Command3.Caption, "Старт");
  EXPECT_FALSE(FMain.Timer1.Enabled);
}

// Emptying the list afterwards leaves Delete enabled: nothing here turns it off again.
TEST_F(Window, DeleteIsEnabledByTheFirstItemClickAndStays) {
  EXPECT_FALSE(FMain.Command1.Enabled);
  FMain.ListView1.Items = {{"Temp 1"}};
  ListView1_ItemClick(1);
  EXPECT_TRUE(FMain.Command1.Enabled);
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 1);
  FMain.ListView1.Items.clear();
  FMain.ListView1.Changed();
  EXPECT_TRUE(FMain.Command1.Enabled);
}

TEST_F(Window, RetryLimitFollowsTheRetryField) {
  SetText(FMain.Text3, "7");
  EXPECT_EQ(MinMod.RetryLimit, 7);
  EXPECT_EQ(File(), "0,1000,5,7,0,0,0\r\n");
}

// Empty, above 32767, too large or negative text leaves the bound at its last good value and says
// so, while the file stores the field as typed; 32767 itself is taken.
TEST_F(Window, RetryFieldThatIsNoNumberKeepsTheBoundAndSaysWhy) {
  SetText(FMain.Text3, "7");
  for (const char* text : {"", "32768", "99999999999", "-5"}) {  // "-5": pasted
    SetText(FMain.Text3, text);
    EXPECT_EQ(MinMod.RetryLimit, 7) << text;
    EXPECT_NE(FMain.Label6.Caption.find("retries stay at 7"), std::string::npos) << FMain.Label6.Caption;
    EXPECT_EQ(File(), "0,1000,5," + std::string(text) + ",0,0,0\r\n");  // the field itself is kept
  }
  SetText(FMain.Text3, "32767");
  EXPECT_EQ(MinMod.RetryLimit, 32767);
}

TEST_F(Window, FailedSaveLeavesTheEditStandingAndShowsWhy) {
  // A folder that does not exist makes the write fail: the checkbox keeps its new value, and the
  // status line says the settings were not saved.
  SetDataFolder(PathOf("missing"));
  SetValue(FMain.Check2, 1);
  EXPECT_EQ(FMain.Check2.Value, 1);
  EXPECT_NE(FMain.Label6.Caption.find("settings not saved"), std::string::npos) << FMain.Label6.Caption;
}

// Both values equal the ones already shown, so no handler runs and the settings file is never
// written.
TEST_F(Window, SettingAnUnchangedValueFiresNothing) {
  SetText(FMain.Text1, "1000");
  SetValue(FMain.Check3, 0);
  EXPECT_EQ(File(), "<missing>");
}

// The load runs on the first show only: a second ShowFMain neither disables Delete nor resets the
// status line, and the host sees one show call.
TEST(FormLoad, RunsOnceOnFirstUse) {
  ResetSharedState();
  ScriptedHost host;
  InstallWindowHost(&host);
  MinMod.StatusText = "INITERR 1";
  ShowFMain();
  EXPECT_FALSE(FMain.Command1.Enabled);
  EXPECT_EQ(FMain.Label6.Caption, "INITERR 1");
  EXPECT_EQ(host.showCalls, 1);
  FMain.Command1.Enabled = true;
  FMain.Label6.Caption = "later";
  ShowFMain();
  EXPECT_TRUE(FMain.Command1.Enabled);
  EXPECT_EQ(FMain.Label6.Caption, "later");
  // The host is a local of this test, so it is removed before the test returns and no later test
  // uses it.
  InstallWindowHost(nullptr);
}

}  // namespace
}  // namespace kelvix
