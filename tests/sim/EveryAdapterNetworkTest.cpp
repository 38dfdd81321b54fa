// The whole program's bus work through every real adapter, each on its model: the DS2480B
// behind a pseudo-terminal, the DS2490 on its USB chip model and the kernel 1-Wire master on
// the model of the kernel's netlink side. Each scenario runs on twin networks, once through
// the built-in simulated adapter and once through the adapter of the row, and must leave the
// same outline, tree and list cells; what an adapter cannot do (the kernel's missing strong
// pull-up) is named in its row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Run.h"
#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2490/Ds2490Adapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "adapters/w1/W1Adapter.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "sim/CouplerNetwork.h"
#include "sim/Network.h"
#include "sim/ProgramOnNetwork.h"
#include "sim/ServedDs2480b.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "sim/ds2490/Ds2490Chip.h"
#include "sim/w1/W1Kernel.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

enum class Front { Simulated, Ds2480b, Ds2490, KernelW1 };

// One row of the table: an adapter and what it gives where adapters differ.
struct Case {
  Front front;
  const char* name;
  const char* parasiteSingle;  // the parasite thermometer under the single method
};

const Case kCases[] = {
    {Front::Ds2480b, "Ds2480b", "19.0625"},
    {Front::Ds2490, "Ds2490", "19.0625"},
    // No strong pull-up over netlink: the browning-out thermometer cannot convert.
    {Front::KernelW1, "KernelW1", "Err"},
};

struct Rig {
  explicit Rig(Front front) {
    network = std::make_unique<sim::Network>(clock);
    devices = BuildNetwork(*network);
    if (front == Front::Simulated) {
      adapter = std::make_unique<sim::SimAdapter>(*network);
      return;
    }
    // The adapter's model charges its own transfers; the network only the 1-Wire slots.
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    const auto report = [this](const std::string& problem) { reports.push_back(problem); };
    switch (front) {
      case Front::Ds2480b: {
        server = ServeDs2480b(*network);
        Ds2480bOptions options;
        options.path = server->Path();
        options.replyTimeoutSeconds = 0.05;
        options.recoverHoldOffSeconds = 0.2;  // a silent port costs a reply timeout per attempt
        options.report = report;
        adapter = std::make_unique<Ds2480bAdapter>(options);
        break;
      }
      case Front::Ds2490: {
        sim::AddDs9490rIdChip(*network);
        usb = std::make_unique<sim::Ds2490Chip>(sim::WireTo(*network));
        Ds2490Options options;
        options.recoverHoldOffSeconds = 0.0;
        options.report = report;
        adapter = std::make_unique<Ds2490Adapter>(options, usb->Opener());
        break;
      }
      case Front::KernelW1: {
        kernel = std::make_unique<sim::W1Kernel>(sim::WireTo(*network));
        W1Options options;
        options.recoverHoldOffSeconds = 0.0;
        options.report = report;
        adapter = std::make_unique<W1Adapter>(options, kernel->Opener());
        break;
      }
      case Front::Simulated:
        break;
    }
  }
  ~Rig() {
    adapter.reset();
    server.reset();
  }
  std::string Rom(sim::DeviceId id) const { return sim::RomText(network->RomOf(id)); }
  // Runs f on the network while no other thread works on it.
  void OnNetwork(const std::function<void()>& f) { OnServedNetwork(server.get(), f); }
  // The adapter lost (pulled out, its master gone) or back.
  void LoseAdapter(bool lost) {
    if (server) server->SetSilent(lost);
    if (usb) usb->SetPlugged(!lost);
    if (kernel) kernel->SetMasterPresent(!lost);
  }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  std::unique_ptr<sim::Network> network;
  Devices devices{};
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<sim::Ds2490Chip> usb;
  std::unique_ptr<sim::W1Kernel> kernel;
  std::unique_ptr<Adapter> adapter;
  std::vector<std::string> reports;
};

class EveryAdapterNetwork : public ProgramOnNetworkTest<::testing::TestWithParam<Case>> {
 protected:
  void SetUp() override { MakeFolder("kelvix-adapters-"); }

  // The scenario through the built-in adapter, then through the row's; returns what each left.
  std::pair<Seen, Seen> RunBoth(const std::function<void(Rig&)>& scenario) {
    return RunOnTwins<Rig>(Front::Simulated, GetParam().front, scenario);
  }
  void ExpectSame(const std::function<void(Rig&)>& scenario) {
    const auto [expected, seen] = RunBoth(scenario);
    ExpectSameSeen(seen, expected);
  }

  // Takes a row out of the regular list (the parasite thermometer, where a scenario is about
  // something else than power).
  static void DropRegularRow(const std::string& rom) {
    const int row = RegularRow(rom);
    if (row < 0) return;
    for (int r = row; r + 1 < MinMod.RegularCount; ++r)
      for (std::size_t c = 0; c < kRegularColumns; ++c)
        MinMod.RegularTable[c][static_cast<std::size_t>(r)] = MinMod.RegularTable[c][static_cast<std::size_t>(r + 1)];
    --MinMod.RegularCount;
  }
};

TEST_P(EveryAdapterNetwork, DiscoveryBehindTwoCouplersGivesTheSameOutlineAndTree) {
  ExpectSame([](Rig&) {});
  EXPECT_EQ(MinMod.AllCount, 11) << "every device, couplers included, and no adapter ID chip";
  EXPECT_EQ(FMain.Label6.Caption, "0");
}

TEST_P(EveryAdapterNetwork, RegularCycleUnderBothMethods) {
  for (int method : {0, 1}) {
    SCOPED_TRACE(method ? "group method" : "single method");
    std::string parasite;
    const auto [expected, seen] = RunBoth([&](Rig& rig) {
      FMain.Check1.Value = method;
      PollRegularSensors();
      parasite = rig.Rom(rig.devices.parasite);
    });
    EXPECT_EQ(seen.tree, expected.tree);
    // Every row as through the built-in adapter, the parasite one as the adapter can power it.
    const int row = RegularRow(parasite);
    ASSERT_GE(row, 0);
    for (std::size_t r = 0; r < seen.regular.size(); ++r) {
      if (static_cast<int>(r) == row) continue;
      EXPECT_EQ(seen.regular[r], expected.regular[r]);
    }
    // Under the group method no adapter powers the conversion (the cycle gives no pull-up).
    EXPECT_EQ(RegularValue(parasite), method ? "Err" : GetParam().parasiteSingle);
  }
}

TEST_P(EveryAdapterNetwork, SpecialListThroughItsStages) {
  ExpectSame([&](Rig& rig) {
    FMain.Text4.Text = "0";
    ReadAllAsSpecial(rig.clock, rig.Rom(rig.devices.parasite));
  });
}

TEST_P(EveryAdapterNetwork, DeviceUnpluggedMidCycleFailsItsRowAloneAndIsReadOncePluggedBack) {
  std::vector<std::string> afterUnplug;
  ExpectSame([&](Rig& rig) {
    FMain.Check1.Value = 0;
    DropRegularRow(rig.Rom(rig.devices.parasite));
    const auto victim = rig.devices.behindAux;
    host.onDoEvents = [&](int call) {
      if (call == 1) rig.OnNetwork([&] { rig.network->Unplug(victim); });
    };
    PollRegularSensors();
    EXPECT_EQ(RegularValue(rig.Rom(victim)), "Err");
    EXPECT_EQ(RegularValue(rig.Rom(rig.devices.monitorAux)), "24") << "its neighbour on the branch";
    host.onDoEvents = nullptr;
    rig.OnNetwork([&] { rig.network->Plug(victim); });
    PollRegularSensors();
    EXPECT_EQ(RegularValue(rig.Rom(victim)), "18.5");
  });
}

TEST_P(EveryAdapterNetwork, AdapterLostMidCycleGivesErrRowsThenRecovers) {
  Rig rig(GetParam().front);
  Discover(rig);
  FMain.Check1.Value = 0;
  DropRegularRow(rig.Rom(rig.devices.parasite));
  host.onDoEvents = [&](int call) {
    if (call == 3) rig.LoseAdapter(true);
  };
  PollRegularSensors();
  EXPECT_NE(MinMod.RegularTable[5][0], "Err") << "read before the adapter was lost";
  EXPECT_EQ(MinMod.RegularTable[5][static_cast<std::size_t>(MinMod.RegularCount - 1)], "Err");
  EXPECT_FALSE(rig.reports.empty()) << "the operator is told";
  host.onDoEvents = nullptr;
  rig.LoseAdapter(false);
  // The polling timer runs the next cycles; once the hold-off is over the adapter is
  // brought back and every row reads again.
  const auto started = std::chrono::steady_clock::now();
  // The adapter may come back in the middle of a cycle: the rows before it then wait for
  // the next one.
  while ((RegularValue(rig.Rom(rig.devices.escaped)) != "30.125" ||
          RegularValue(rig.Rom(rig.devices.lineThermo)) != "21.5") &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(5))
    PollRegularSensors();
  EXPECT_EQ(RegularValue(rig.Rom(rig.devices.lineThermo)), "21.5");
  EXPECT_EQ(RegularValue(rig.Rom(rig.devices.escaped)), "30.125");
}

INSTANTIATE_TEST_SUITE_P(Adapters, EveryAdapterNetwork, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A device that cannot be had: the window still opens, the status line says INITERR and the
// operator is told the fix.
TEST(AdapterStartUp, BusyOrForbiddenOrMissingDeviceOpensTheWindowAndNamesTheFix) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvix-adapter-start-" + std::to_string(::getpid()));
  const struct {
    const char* what;
    std::function<std::unique_ptr<Adapter>(sim::Network&, std::vector<std::string>&)> make;
    const char* told;
  } cases[] = {
      {"DS2490 held by another program",
       [](sim::Network& n, std::vector<std::string>& told) -> std::unique_ptr<Adapter> {
         static std::unique_ptr<sim::Ds2490Chip> chip;
         chip = std::make_unique<sim::Ds2490Chip>(sim::WireTo(n));
         chip->SetOpenError(UsbOpenError::Busy);
         Ds2490Options o;
         o.report = [&told](const std::string& p) { told.push_back(p); };
         return std::make_unique<Ds2490Adapter>(o, chip->Opener());
       },
       "in use by another program"},
      {"DS2490 without permission",
       [](sim::Network& n, std::vector<std::string>& told) -> std::unique_ptr<Adapter> {
         static std::unique_ptr<sim::Ds2490Chip> chip;
         chip = std::make_unique<sim::Ds2490Chip>(sim::WireTo(n));
         chip->SetOpenError(UsbOpenError::Access);
         Ds2490Options o;
         o.report = [&told](const std::string& p) { told.push_back(p); };
         return std::make_unique<Ds2490Adapter>(o, chip->Opener());
       },
       "udev rule"},
      {"DS2490 not plugged in",
       [](sim::Network& n, std::vector<std::string>& told) -> std::unique_ptr<Adapter> {
         static std::unique_ptr<sim::Ds2490Chip> chip;
         chip = std::make_unique<sim::Ds2490Chip>(sim::WireTo(n));
         chip->SetPlugged(false);
         Ds2490Options o;
         o.report = [&told](const std::string& p) { told.push_back(p); };
         return std::make_unique<Ds2490Adapter>(o, chip->Opener());
       },
       "plug it in"},
      {"kernel master that is not there",
       [](sim::Network& n, std::vector<std::string>& told) -> std::unique_ptr<Adapter> {
         static std::unique_ptr<sim::W1Kernel> kernel;
         kernel = std::make_unique<sim::W1Kernel>(sim::WireTo(n), 1);
         W1Options o;
         o.master = 4;
         o.report = [&told](const std::string& p) { told.push_back(p); };
         return std::make_unique<W1Adapter>(o, kernel->Opener());
       },
       "master 4 not found (the kernel has 1)"},
      {"kernel without any master",
       [](sim::Network& n, std::vector<std::string>& told) -> std::unique_ptr<Adapter> {
         static std::unique_ptr<sim::W1Kernel> kernel;
         kernel = std::make_unique<sim::W1Kernel>(sim::WireTo(n), 1);
         kernel->SetMasterPresent(false);
         W1Options o;
         o.report = [&told](const std::string& p) { told.push_back(p); };
         return std::make_unique<W1Adapter>(o, kernel->Opener());
       },
       "no 1-Wire bus master"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    VirtualClock clock;
    sim::Network network(clock);
    BuildNetwork(network);
    std::vector<std::string> told;
    auto adapter = c.make(network, told);
    ScriptedHost host;
    ResetSharedState();
    SetDataFolder(folder.string());
    InstallWindowHost(&host);
    InstallClock(&clock);
    InstallAdapter(adapter.get());
    StartUp();
    EXPECT_TRUE(FMain.Shown);
    EXPECT_EQ(MinMod.AllCount, 0);
    EXPECT_NE(FMain.Label6.Caption.find("INITERR"), std::string::npos) << FMain.Label6.Caption;
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front().find(c.told), std::string::npos) << told.front();
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    InstallWindowHost(nullptr);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvix
