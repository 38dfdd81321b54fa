// The whole program's bus work over the DS2480B adapter and the serial front end of the
// simulated network, through a real pseudo-terminal: discovery behind couplers, the
// readers of both lists, the strong pull-up, faults in mid-cycle. Each scenario runs twice
// on twin networks, once through the built-in simulated adapter and once through the
// serial line, and must leave the same outline, tree and list cells.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Run.h"
#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "sim/ServedDs2480b.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "sim/AdapterNames.h"
#include "sim/CouplerNetwork.h"
#include "sim/ProgramOnNetwork.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

constexpr LocalTime kStart{46000, 10 * 3600.0};

enum class Front { Simulated, Serial };

// One network on a virtual clock, reached either directly or through the pty.
struct Rig {
  explicit Rig(Front front, double replyTimeout = 0.3, double holdOff = 1.0) {
    network = std::make_unique<sim::Network>(clock);
    devices = BuildNetwork(*network);
    if (front == Front::Simulated) {
      adapter = std::make_unique<sim::SimAdapter>(*network);
      return;
    }
    // The chip charges the serial bytes; the network only the 1-Wire slots.
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    server = ServeDs2480b(*network);
    Ds2480bOptions options;
    options.path = server->Path();
    options.replyTimeoutSeconds = replyTimeout;
    options.recoverHoldOffSeconds = holdOff;
    auto serialAdapter = std::make_unique<Ds2480bAdapter>(options);
    serial = serialAdapter.get();
    adapter = std::move(serialAdapter);
  }
  ~Rig() {
    adapter.reset();  // the port closes before the far end goes
    server.reset();
  }
  std::string Rom(sim::DeviceId id) const { return sim::RomText(network->RomOf(id)); }

  VirtualClock clock{kStart};
  std::unique_ptr<sim::Network> network;
  Devices devices{};
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<Adapter> adapter;
  Ds2480bAdapter* serial = nullptr;
};

class Ds2480bNetworkTest : public ProgramOnNetworkTest<> {
 protected:
  void SetUp() override { MakeFolder("kelvix-ds2480b-"); }

  // The same scenario through both fronts; the serial one must leave what the built-in
  // one leaves.
  void ExpectSameOnBothFronts(const std::function<void(Rig&)>& scenario) {
    const auto [expected, seen] = RunOnTwins<Rig>(Front::Simulated, Front::Serial, scenario);
    ExpectSameSeen(seen, expected);
  }
};

TEST_F(Ds2480bNetworkTest, DiscoveryBehindTwoCouplersTakesOneSearchExchangePerDeviceFound) {
  long found = 0, exchanges = 0;
  ExpectSameOnBothFronts([&](Rig& rig) {
    if (!rig.serial) return;
    // Every search of the discovery again, counting the devices it reports.
    const long before = rig.serial->SearchExchanges();
    for (auto r = TMFirst(MinMod.SessionHandle, MinMod.StateBuffer.data()); r == 1;
         r = TMNext(MinMod.SessionHandle, MinMod.StateBuffer.data()))
      ++found;
    exchanges = rig.serial->SearchExchanges() - before;
  });
  EXPECT_EQ(MinMod.AllCount, 11) << "every device, couplers included";
  EXPECT_EQ(found, 6) << "the line alone, couplers off: two couplers, four devices";
  EXPECT_EQ(exchanges, found);
  EXPECT_EQ(FMain.Label6.Caption, "0");
}

TEST_F(Ds2480bNetworkTest, RegularCycleReadsEveryFamilyUnderBothMethods) {
  for (int method : {0, 1}) {
    SCOPED_TRACE(method ? "group method" : "single method");
    ExpectSameOnBothFronts([&](Rig& rig) {
      FMain.Check1.Value = method;
      PollRegularSensors();
      if (!rig.serial) return;
      EXPECT_EQ(RegularValue(rig.Rom(rig.devices.lineThermo)), "21.5");
      EXPECT_EQ(RegularValue(rig.Rom(rig.devices.behindMain)), "-3.5");
      EXPECT_EQ(RegularValue(rig.Rom(rig.devices.escaped)), "30.125");
      EXPECT_EQ(RegularValue(rig.Rom(rig.devices.behindAux)), "18.5");
      EXPECT_EQ(RegularValue(rig.Rom(rig.devices.monitorAux), 0), "24");
      EXPECT_NE(RegularValue(rig.Rom(rig.devices.monitorAux), 1), "Err");
      // The parasite thermometer needs the strong pull-up, which only the single method
      // gives it; under the group method it browns out and loses the marker the cycle
      // wrote into its scratchpad.
      EXPECT_EQ(RegularValue(rig.Rom(rig.devices.parasite)), method ? "Err" : "19.0625");
    });
  }
}

TEST_F(Ds2480bNetworkTest, StrongPullupHoldsTheLineFromConvertTUntilTheWaitIsOver) {
  Rig rig(Front::Serial);
  Discover(rig);
  const std::string parasite = rig.Rom(rig.devices.parasite);
  const int row = RegularRow(parasite);
  ASSERT_GE(row, 0);
  MinMod.RegularTable[2][0] = parasite;  // a list of just this row
  MinMod.RegularCount = 1;
  FMain.Check1.Value = 0;
  rig.network->transcript().enabled = true;
  PollRegularSensors();
  EXPECT_EQ(MinMod.RegularTable[5][0], "19.0625");
  const auto& lines = rig.network->transcript().lines;
  std::size_t convert = lines.size(), strong = lines.size(), normal = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (convert == lines.size() && lines[i].rfind("bit 0->0", 0) == 0 && i + 1 < lines.size() &&
        lines[i + 1] == "level strong")
      convert = i;
    if (lines[i] == "level strong" && strong == lines.size()) strong = i;
    if (lines[i] == "level normal" && strong != lines.size() && normal == lines.size()) normal = i;
  }
  ASSERT_LT(strong, lines.size()) << "the pull-up came on";
  EXPECT_EQ(strong, convert + 1) << "right after the last bit of Convert T";
  ASSERT_LT(normal, lines.size()) << "and was ended";
  for (std::size_t i = strong + 1; i < normal; ++i) ADD_FAILURE() << "traffic under the pull-up: " << lines[i];
}

TEST_F(Ds2480bNetworkTest, SpecialListReadsEveryFamilyThroughItsStages) {
  ExpectSameOnBothFronts([&](Rig& rig) {
    FMain.Text4.Text = "0";
    // Every listed row to the special list: probe, start, read on later ticks, until every
    // row but the parasite one has been read.
    const std::string parasite = rig.Rom(rig.devices.parasite);
    ReadAllAsSpecial(rig.clock, parasite);
    if (!rig.serial) return;
    for (int r = 0; r < MinMod.SpecialCount; ++r) {
      const std::string rom = MinMod.SpecialTable[2][static_cast<std::size_t>(r)];
      if (rom == parasite) continue;
      EXPECT_NE(MinMod.SpecialTable[5][static_cast<std::size_t>(r)], "") << rom;
      EXPECT_NE(MinMod.SpecialTable[5][static_cast<std::size_t>(r)], "Err") << rom;
    }
  });
}

TEST_F(Ds2480bNetworkTest, DeviceUnpluggedMidCycleFailsItsRowAloneAndIsReadOncePluggedBack) {
  ExpectSameOnBothFronts([&](Rig& rig) {
    FMain.Check1.Value = 0;
    const auto victim = rig.devices.behindAux;
    // Gone at the first yield of the cycle, before its own row comes.
    host.onDoEvents = [&](int call) {
      if (call == 1) {
        std::unique_ptr<std::unique_lock<std::mutex>> lock;
        if (rig.server) lock = std::make_unique<std::unique_lock<std::mutex>>(rig.server->Lock());
        rig.network->Unplug(victim);
      }
    };
    PollRegularSensors();
    if (rig.serial) {
      EXPECT_EQ(RegularValue(rig.Rom(victim)), "Err");
      EXPECT_EQ(RegularValue(rig.Rom(rig.devices.monitorAux)), "24") << "its neighbour on the branch";
    }
    host.onDoEvents = nullptr;
    {
      std::unique_ptr<std::unique_lock<std::mutex>> lock;
      if (rig.server) lock = std::make_unique<std::unique_lock<std::mutex>>(rig.server->Lock());
      rig.network->Plug(victim);
    }
    PollRegularSensors();
    if (rig.serial) {
      EXPECT_EQ(RegularValue(rig.Rom(victim)), "18.5");
    }
  });
}

TEST_F(Ds2480bNetworkTest, AdapterFallingSilentMidCycleGivesErrRowsWithoutHangingThenRecovers) {
  Rig rig(Front::Serial, 0.05, 0.2);
  Discover(rig);
  FMain.Check1.Value = 0;
  host.onDoEvents = [&](int call) {
    if (call == 3) rig.server->SetSilent(true);
  };
  const auto started = std::chrono::steady_clock::now();
  PollRegularSensors();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 1.0) << "a lost adapter is not waited for at every retry";
  EXPECT_NE(MinMod.RegularTable[5][0], "Err") << "read before the adapter fell silent";
  EXPECT_EQ(MinMod.RegularTable[5][static_cast<std::size_t>(MinMod.RegularCount - 1)], "Err");
  EXPECT_NE(rig.serial->LastError().find("no answer"), std::string::npos) << rig.serial->LastError();
  host.onDoEvents = nullptr;
  rig.server->SetSilent(false);
  // The polling timer runs the next cycles; once the hold-off is over the adapter is
  // brought back and every row reads again. (A busy machine may still stretch one reply
  // past the short timeout of this rig, so the cycles go on until both rows have read.)
  const auto bothRead = [&] {
    return RegularValue(rig.Rom(rig.devices.lineThermo)) == "21.5" &&
           RegularValue(rig.Rom(rig.devices.escaped)) == "30.125";
  };
  for (int cycle = 0; cycle < 10000 && !bothRead(); ++cycle) {
    PollRegularSensors();
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(5)) break;
  }
  EXPECT_EQ(RegularValue(rig.Rom(rig.devices.lineThermo)), "21.5");
  EXPECT_EQ(RegularValue(rig.Rom(rig.devices.escaped)), "30.125");
}

TEST_F(Ds2480bNetworkTest, ProgramTakesTheSerialAdapterFromTheCommandLine) {
  ExpectAdapterNames({
      {"ds2480b:/dev/ttyUSB0", nullptr},
      {"ds2480b:/dev/ttyUSB0@115200", nullptr},
      {"ds2480b:/dev/serial/by-id/usb-FTDI_adapter-if00-port0@57600", nullptr},
      {"ds2480b:", "needs a serial device"},
      {"ds2480b", "needs a serial device"},
      {"ds2480b:@9600", "needs a serial device"},
      {"ds2480b:/dev/ttyUSB0@38400", "must be 9600, 19200, 57600 or 115200"},
      {"ds2480b:/dev/ttyUSB0@fast", "must be 9600, 19200, 57600 or 115200"},
      {"ds2480b:/dev/ttyUSB0@99999999999", "must be 9600, 19200, 57600 or 115200"},
  });
}

TEST_F(Ds2480bNetworkTest, StartUpOnAMissingPortStillOpensTheWindowAtOnce) {
  ResetSharedState();
  SetDataFolder(folder_.string());
  InstallWindowHost(&host);
  VirtualClock clock;
  InstallClock(&clock);
  AdapterBundle bundle = MakeAdapter("ds2480b:" + (folder_ / "no-such-port").string(), clock);
  InstallAdapter(bundle.adapter.get());
  const auto started = std::chrono::steady_clock::now();
  StartUp();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.0);
  EXPECT_TRUE(FMain.Shown);
  EXPECT_EQ(host.showCalls, 1);
  EXPECT_EQ(MinMod.AllCount, 0);
  EXPECT_NE(FMain.Label6.Caption.find("INITERR"), std::string::npos) << FMain.Label6.Caption;
}

TEST_F(Ds2480bNetworkTest, StartUpThroughTheFrontEndAtTheFastestRate) {
  VirtualClock clock{kStart};
  sim::Network network(clock);
  BuildNetwork(network);
  network.SetBusTiming(sim::BusTiming::StandardSpeed);
  sim::Ds2480bServer server(sim::WireTo(network));
  std::string error;
  ASSERT_TRUE(server.Open(error)) << error;
  server.Start();
  ResetSharedState();
  SetDataFolder(folder_.string());
  // Settings as an earlier run left them: single method, no autoload, no autostart.
  std::ofstream(folder_ / "set1.txt") << "0,1000,5,20,0,0,0\r\n";
  InstallWindowHost(&host);
  InstallClock(&clock);
  {
    AdapterBundle bundle = MakeAdapter("ds2480b:" + server.Path() + "@115200", clock);
    InstallAdapter(bundle.adapter.get());
    StartUp();
    // Asked while the port is open: closing it powers the chip down, back to 9600.
    {
      auto lock = server.Lock();
      EXPECT_EQ(server.chip().Baud(), 115200);
    }
    InstallAdapter(nullptr);
  }
  EXPECT_TRUE(FMain.Shown);
  EXPECT_EQ(MinMod.AllCount, 11);
  EXPECT_EQ(MinMod.RegularCount, 9) << "every thermometer and battery monitor";
  EXPECT_EQ(FMain.Label6.Caption, "0");
}

}  // namespace
}  // namespace kelvix
