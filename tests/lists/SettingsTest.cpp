// The settings file: what loading puts on the window, what every edit writes, and what
// a broken or unwritable file does.
#include <gtest/gtest.h>

#include <filesystem>

#include "bus/Failure.h"
#include "lists/FileSizeLimit.h"
#include "lists/LoadSave.h"
#include "ui/DataFolderFixture.h"

namespace kelvix {
namespace {

class Settings : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    MinMod.RetryLimit = 10;  // as start-up leaves it before the settings are read
  }
  std::string File() const { return ReadFile("set1.txt"); }
};

TEST_F(Settings, LoadAppliesEveryFieldAndLeavesTheSameLine) {
  WriteFile("set1.txt", "1,2000,10,50,1,1,5\r\n");
  LoadSettings();
  EXPECT_EQ(FMain.Check1.Value, 1);
  EXPECT_EQ(FMain.Check1.Caption, "Групповой опрос");
  EXPECT_EQ(FMain.Text1.Text, "2000");
  EXPECT_EQ(FMain.Text2.Text, "10");
  EXPECT_EQ(FMain.Text3.Text, "50");
  EXPECT_EQ(FMain.Text4.Text, "5");
  EXPECT_EQ(FMain.Check2.Value, 1);
  EXPECT_EQ(FMain.Check3.Value, 1);
  EXPECT_EQ(MinMod.RetryLimit, 50);
  EXPECT_EQ(File(), "1,2000,10,50,1,1,5\r\n");
}

TEST_F(Settings, AByteOrderMarkInFrontIsSkipped) {
  // An editor on Windows saves the line with a UTF-8 byte-order mark before it.
  WriteFile("set1.txt", "\xEF\xBB\xBF" "1,2000,12,50,0,0,0\r\n");
  LoadSettings();
  EXPECT_EQ(FMain.Check1.Value, 1);
  EXPECT_EQ(FMain.Text2.Text, "12");
  EXPECT_EQ(MinMod.RetryLimit, 50);
  EXPECT_EQ(File(), "1,2000,12,50,0,0,0\r\n");  // rewritten by the changed fields, without the mark
}

TEST_F(Settings, DefaultsChangeNothingAndAreNotRewritten) {
  // An eighth field is ignored; it survives only because nothing rewrites the file.
  WriteFile("set1.txt", "0,1000,5,100,0,0,0,extra\r\n");
  LoadSettings();
  EXPECT_EQ(File(), "0,1000,5,100,0,0,0,extra\r\n");
  EXPECT_EQ(FMain.Check1.Caption, "Метод Чтения термодатчиков");
  EXPECT_EQ(MinMod.RetryLimit, 100);
}

TEST_F(Settings, SixFieldsApplyWhatIsThereThenFail) {
  WriteFile("set1.txt", "0,1000,5,100,1,0\r\n");
  EXPECT_THROW(LoadSettings(), Failure);
  EXPECT_EQ(FMain.Check2.Value, 1);  // applied before the missing field
  EXPECT_EQ(FMain.Text4.Text, "0");
  EXPECT_EQ(MinMod.RetryLimit, 10);  // Text3 did not change on the way
  EXPECT_EQ(File(), "0,1000,5,100,1,0,0\r\n");
}

TEST_F(Settings, GreyReadingMethodShowsSinglePolling) {
  WriteFile("set1.txt", "2,1000,5,100,0,0,0\r\n");
  LoadSettings();
  EXPECT_EQ(FMain.Check1.Value, 2);
  EXPECT_EQ(FMain.Check1.Caption, "Одиночный опрос");
  EXPECT_EQ(File(), "2,1000,5,100,0,0,0\r\n");
}

TEST_F(Settings, ChangedRetryCountWithoutLineEndTakesEffect) {
  WriteFile("set1.txt", "0,1000,5,7,0,0,0");
  LoadSettings();
  EXPECT_EQ(MinMod.RetryLimit, 7);
  EXPECT_EQ(File(), "0,1000,5,7,0,0,0\r\n");
}

struct BadLine {
  const char* line;
  int appliedCheck1;  // what the fields before the bad one left in Check1
};

class BadSettingsLine : public Settings, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadSettingsLine, FailsAtTheBadField) {
  WriteFile("set1.txt", std::string(GetParam().line) + "\r\n");
  EXPECT_THROW(LoadSettings(), Failure);
  EXPECT_EQ(FMain.Check1.Value, GetParam().appliedCheck1);
  EXPECT_EQ(FMain.Check2.Value, 0);
  EXPECT_EQ(MinMod.RetryLimit, 10);
}

INSTANTIATE_TEST_SUITE_P(Fields, BadSettingsLine,
                         ::testing::Values(BadLine{"", 0}, BadLine{"x,1000,5,100,1,0,0", 0},
                                           BadLine{"3,1000,5,100,1,0,0", 0}, BadLine{"-1,1000,5,100,1,0,0", 0},
                                           BadLine{"1,1000,5,100,yes,0,0", 1}, BadLine{"1,1000,5,100,,0,0", 1},
                                           BadLine{"1,1000,5,100,9,0,0", 1}));

TEST_F(Settings, RetryCountBeyondSixteenBitsFailsAndKeepsTheBound) {
  WriteFile("set1.txt", "0,1000,5,40000,0,0,0\r\n");
  EXPECT_THROW(LoadSettings(), Failure);
  EXPECT_EQ(FMain.Text3.Text, "40000");
  EXPECT_EQ(MinMod.RetryLimit, 10);
}

TEST_F(Settings, MissingFileFailsBeforeAnyField) {
  EXPECT_THROW(LoadSettings(), Failure);
  EXPECT_EQ(FMain.Text1.Text, "1000");
  EXPECT_EQ(File(), "<missing>");
}

TEST_F(Settings, SaveWritesTheControlsInFieldOrder) {
  FMain.Check1.Value = 2;
  FMain.Text1.Text = "750";
  FMain.Text2.Text = "";
  FMain.Text3.Text = "3";
  FMain.Check2.Value = 0;
  FMain.Check3.Value = 1;
  FMain.Text4.Text = "";
  SaveSettings();
  EXPECT_EQ(File(), "2,750,,3,0,1,\r\n");
}

TEST_F(Settings, FailedSaveKeepsThePreviousFile) {
  WriteFile("set1.txt", "0,1000,5,100,0,0,0\r\n");
  FMain.Text1.Text = "1";
  {
    testing::FileSizeLimit limit(4);  // the new file cannot be written whole
    EXPECT_THROW(SaveSettings(), Failure);
  }
  EXPECT_EQ(File(), "0,1000,5,100,0,0,0\r\n");
}

TEST_F(Settings, SaveIntoMissingFolderFails) {
  SetDataFolder(PathOf("gone"));
  EXPECT_THROW(SaveSettings(), Failure);
}

TEST_F(Settings, PastedSeparatorIsNotWritten) {
  // A comma would move every later field by one on the next start-up.
  WriteFile("set1.txt", "0,1000,5,100,0,0,0\r\n");
  FMain.Text2.Text = "1,5";
  EXPECT_THROW(SaveSettings(), Failure);
  FMain.Text2.Text = "15\r\n";
  EXPECT_THROW(SaveSettings(), Failure);
  EXPECT_EQ(File(), "0,1000,5,100,0,0,0\r\n");
}

}  // namespace
}  // namespace kelvix
