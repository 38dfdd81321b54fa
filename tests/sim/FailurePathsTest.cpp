// The adapter lost and found again, as an operator meets it, on both fronts: the built-in
// simulated adapter, and the DS2480B front end behind a real pseudo-terminal, reached
// through a fixed path (a symbolic link, as /dev/serial/by-id/ gives one) so that the
// port can vanish and come back under the same name. Losing the adapter is the
// simulator's fault switch on the one front and stopping the front end on the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

namespace fs = std::filesystem;

enum class Front { Simulated, Serial };

// One coupler with a thermometer on each branch and one on the line.
struct Rig {
  Rig(Front f, const fs::path& port) : front(f), portLink(port) {
    network = std::make_unique<sim::Network>(clock);
    const auto coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x101));
    onLine = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x1001));
    onMain = network->AddDS18B20(network->MainOf(coupler), sim::MakeRom(0x28, 0x2001));
    onAux = network->AddDS18S20(network->AuxOf(coupler), sim::MakeRom(0x10, 0x2002));
    network->SetTemperature(onLine, 21.5);
    network->SetTemperature(onMain, -3.5);
    network->SetTemperature(onAux, 18.5);
    if (front == Front::Simulated) {
      adapter = std::make_unique<sim::SimAdapter>(*network);
      return;
    }
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    Ds2480bOptions options;
    options.path = portLink.string();
    options.replyTimeoutSeconds = 0.3;
    options.recoverHoldOffSeconds = 0.2;
    adapter = std::make_unique<Ds2480bAdapter>(options);
  }
  ~Rig() {
    adapter.reset();
    server.reset();
  }
  // The adapter answers (again): for the serial front a new front end behind the link.
  void Present() {
    if (front == Front::Simulated) {
      network->faults().adapterAbsent = false;
      return;
    }
    server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(*network));
    std::string error;
    ASSERT_TRUE(server->Open(error)) << error;
    server->Start();
    fs::remove(portLink);
    fs::create_symlink(server->Path(), portLink);
  }
  // The adapter unplugged: the front end stops and its terminal goes away.
  void Absent() {
    if (front == Front::Simulated) {
      network->faults().adapterAbsent = true;
      return;
    }
    server.reset();
    fs::remove(portLink);
  }
  std::string Rom(sim::DeviceId id) const { return sim::RomText(network->RomOf(id)); }

  Front front;
  fs::path portLink;
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  std::unique_ptr<sim::Network> network;
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<Adapter> adapter;
  sim::DeviceId onLine = 0, onMain = 0, onAux = 0;
};

class FailurePaths : public ::testing::TestWithParam<Front> {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::temp_directory_path() / ("kelvix-failure-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(static_cast<int>(GetParam())) + "-" + info->name());
    for (char& c : name = folder.filename().string())
      if (c == '/') c = '_';
    folder = folder.parent_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    rig = std::make_unique<Rig>(GetParam(), folder / "ttyKELVIX");
  }
  void TearDown() override {
    InstallWindowHost(nullptr);
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    rig.reset();
    fs::remove_all(folder);
  }
  // The program starts as main() starts it, on this rig and data folder.
  void Start() {
    ResetSharedState();
    SetDecimalSeparator('.');
    SetDataFolder(folder.string());
    InstallClock(&rig->clock);
    InstallAdapter(rig->adapter.get());
    host = ScriptedHost{};
    InstallWindowHost(&host);
    ::testing::internal::CaptureStderr();
    StartUp();
    told = ::testing::internal::GetCapturedStderr();
  }
  std::string File(const std::string& file) const {
    std::ifstream in(folder / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A regular cycle from now, as the timer runs it once its interval has passed.
  void Cycle() {
    rig->clock.Advance(6.0);
    Timer1_Timer();
  }
  std::string Value(sim::DeviceId id) const {
    for (int r = 0; r < MinMod.RegularCount; ++r)
      if (MinMod.RegularTable[2][static_cast<std::size_t>(r)] == rig->Rom(id))
        return MinMod.RegularTable[5][static_cast<std::size_t>(r)];
    return "<not listed>";
  }
  // The operator's first day: start, list the tree, save, autoload and autostart on.
  void FirstDay() {
    std::ofstream(folder / "set1.txt") << "0,1000,5,100,0,0,0\r\n";
    rig->Present();
    Start();
    ASSERT_EQ(FMain.Label6.Caption, "0") << told;
    ASSERT_EQ(MinMod.RegularCount, 3);
    ListView1_ItemClick(1);
    ListView1_AfterLabelEdit("Boiler");
    Command4_Click();
    SetValue(FMain.Check2, 1);
    SetValue(FMain.Check3, 1);
  }

  fs::path folder;
  std::string name, told;
  std::unique_ptr<Rig> rig;
  ScriptedHost host;
};

// The adapter lost mid-session: each rescan fails, keeps the network on screen and says
// so; Save writes that network; the next start with autoload brings it back whole.
TEST_P(FailurePaths, AdapterLostMidSessionThenRescansSaveAndRestart) {
  FirstDay();
  const std::string saved = File("set2.txt");
  const int nodes = FMain.TreeView1.Count();
  ASSERT_EQ(nodes, 7);
  rig->Absent();
  for (auto command : {&Command6_Click, &Command7_Click}) {
    command();
    EXPECT_EQ(FMain.Label6.Caption, "INITERR 10: the 1-Wire session could not be started") << "retry count 100: twelve session starts";
    EXPECT_EQ(FMain.TreeView1.Count(), nodes);
    EXPECT_EQ(MinMod.TopologyTable[1][1], "6");
  }
  Command4_Click();
  EXPECT_EQ(File("set2.txt"), saved);

  // Polling on the network kept on screen: "Err" while the adapter is gone, readings
  // again once it answers, without a rescan.
  Command3_Click();
  Cycle();
  EXPECT_EQ(Value(rig->onMain), "Err");
  rig->Present();
  Cycle();
  EXPECT_EQ(Value(rig->onMain), "-3.5");
  Command3_Click();

  Start();
  EXPECT_EQ(FMain.Label6.Caption, "0");
  EXPECT_EQ(FMain.TreeView1.Count(), nodes);
  EXPECT_EQ(FMain.TreeView1.Node(FMain.TreeView1.IndexOfKey(MinMod.RegularTable[2][0])).Text, "Boiler");
  Cycle();
  EXPECT_EQ(Value(rig->onLine), "21.5");
  EXPECT_EQ(Value(rig->onMain), "-3.5");
  EXPECT_EQ(Value(rig->onAux), "18.5");
}

// A start while the adapter is absent: the settings stay as saved, the saved lists are
// polled with rows reading "Err", and when the adapter answers the readings come back
// without the operator doing anything.
TEST_P(FailurePaths, StartWithTheAdapterAbsentThenPresent) {
  FirstDay();
  SetText(FMain.Text3, "20");
  const std::string settings = File("set1.txt");
  ASSERT_EQ(settings, "0,1000,5,20,1,1,0\r\n");

  rig->Absent();
  Start();
  EXPECT_EQ(FMain.Label6.Caption, "INITERR 1: the 1-Wire session could not be started");
  EXPECT_THAT(told, ::testing::HasSubstr("kelvix: discovery failed"));
  EXPECT_EQ(MinMod.RetryLimit, 20);
  EXPECT_EQ(File("set1.txt"), settings);
  EXPECT_EQ(FMain.TreeView1.Count(), 7);
  ASSERT_TRUE(FMain.Timer1.Enabled);
  Cycle();
  EXPECT_EQ(Value(rig->onLine), "Err");
  EXPECT_EQ(Value(rig->onAux), "Err");
  EXPECT_THAT(File("log1.txt"), ::testing::HasSubstr("Err,,,,,,"));

  rig->Present();
  Cycle();
  EXPECT_EQ(Value(rig->onLine), "21.5");
  EXPECT_EQ(Value(rig->onMain), "-3.5");
  EXPECT_EQ(Value(rig->onAux), "18.5");
  EXPECT_EQ(File("set1.txt"), settings);
}

INSTANTIATE_TEST_SUITE_P(Fronts, FailurePaths, ::testing::Values(Front::Simulated, Front::Serial),
                         [](const auto& info) { return info.param == Front::Simulated ? "Simulated" : "Serial"; });

}  // namespace
}  // namespace kelvix
