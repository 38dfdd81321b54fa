// Start-up on a bus with a single thermometer: defaults, settings, autostart, and the
// rule that a failing step ends start-up while the window still opens.
#include <gtest/gtest.h>

#include <array>

#include "bus/Tmex.h"
#include "network/StartUp.h"
#include "ui/DataFolderFixture.h"

namespace kelvix {
namespace {

// One DS18B20 on the adapter's line, no coupler, a session that always opens.
class OneThermometerAdapter : public NullAdapter {
 public:
  std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) override {
    portNum = 3;
    portType = 5;
    return 1;
  }
  std::int32_t TMExtendedStartSession(std::int16_t, std::int16_t, void*) override { return 7; }
  std::int16_t TMSetup(std::int32_t) override { return 1; }
  std::int16_t TMFirst(std::int32_t, std::uint8_t*) override { return 1; }
  std::int16_t TMNext(std::int32_t, std::uint8_t*) override { return 0; }
  std::int16_t TMFamilySearchSetup(std::int32_t, std::uint8_t*, std::int16_t) override { return 1; }
  std::int16_t TMRom(std::int32_t, std::uint8_t*, std::int16_t* rom) override {
    const std::array<std::uint8_t, 7> bytes = {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      rom[i] = bytes[i];
      crc = Crc8Byte(crc, bytes[i]);
    }
    rom[7] = crc;
    return 1;
  }
  std::int16_t TMEndSession(std::int32_t) override { return 1; }
};

class StartUpTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    InstallAdapter(&adapter);
  }
  OneThermometerAdapter adapter;
};

TEST_F(StartUpTest, FirstStartWithoutSettingsShowsTheWindowWithDefaults) {
  StartUp();
  EXPECT_EQ(MinMod.FamilyCodes[0], "28");
  EXPECT_EQ(MinMod.FamilyCodes[1], "10");
  EXPECT_EQ(MinMod.FamilyCodes[2], "26");
  EXPECT_EQ(MinMod.MaxDevices, 100);
  EXPECT_EQ(MinMod.PortNum, 3);
  EXPECT_EQ(MinMod.PortType, 5);
  EXPECT_EQ(MinMod.RetryLimit, 10);  // the settings were never read
  // Start-up stopped for want of settings: the status line says so, not a bare "0".
  EXPECT_EQ(FMain.Label6.Caption.rfind("Start-up stopped: no settings file ", 0), 0u) << FMain.Label6.Caption;
  EXPECT_TRUE(FMain.Shown);
  EXPECT_GE(host.showCalls, 1);
  EXPECT_FALSE(FMain.Command1.Enabled);
  EXPECT_FALSE(FMain.Timer1.Enabled);
  EXPECT_EQ(MinMod.SpecialCount, 0);
  EXPECT_TRUE(FMain.ListView2.Items.empty());
  EXPECT_EQ(ReadFile("set1.txt"), "<missing>");
}

TEST_F(StartUpTest, AutostartSwitchesPollingOn) {
  WriteFile("set1.txt", "1,1000,5,20,1,0,0\r\n");
  StartUp();
  EXPECT_EQ(MinMod.RetryLimit, 20);
  EXPECT_EQ(FMain.Command3.Caption, "Stop");
  EXPECT_TRUE(FMain.Timer1.Enabled);
  EXPECT_TRUE(FMain.Shown);
  Command3_Click();
  EXPECT_EQ(FMain.Command3.Caption, "Старт");
  EXPECT_FALSE(FMain.Timer1.Enabled);
}

TEST_F(StartUpTest, ShortSettingsLineEndsStartUpBeforeAutostart) {
  WriteFile("set1.txt", "0,1000,5,100,1,0\r\n");
  StartUp();
  EXPECT_EQ(FMain.Check2.Value, 1);
  EXPECT_FALSE(FMain.Timer1.Enabled);
  EXPECT_EQ(FMain.Command3.Caption, "Старт");
  EXPECT_EQ(MinMod.RetryLimit, 10);
  EXPECT_TRUE(FMain.Shown);
}

TEST_F(StartUpTest, AutoloadWithoutAListsFileStopsBeforeAutostartAndSaysWhy) {
  WriteFile("set1.txt", "0,1000,5,100,1,1,0\r\n");
  StartUp();
  EXPECT_EQ(FMain.Check3.Value, 1);
  EXPECT_FALSE(FMain.Timer1.Enabled);
  EXPECT_EQ(FMain.Command3.Caption, "Старт");
  EXPECT_TRUE(FMain.Shown);
  // The discovered tree stays, and the lists are neither loaded nor filled from it.
  ASSERT_EQ(FMain.TreeView1.Count(), 2);
  EXPECT_EQ(FMain.TreeView1.Node(2).Text, "Temp 0");
  EXPECT_EQ(MinMod.RegularCount, 0);
  EXPECT_TRUE(FMain.ListView1.Items.empty());
  EXPECT_NE(FMain.Label6.Caption.find("set2.txt"), std::string::npos) << FMain.Label6.Caption;
}

}  // namespace
}  // namespace kelvix
