// Readings of the sensors people really have, through the real readers of both lists, on
// every way to the bus: the built-in simulated adapter at both bus timings, and the
// DS2480B front end of the simulated network on a pseudo-terminal at 9600 and at 115200
// baud, the DS2490 USB adapter on its chip model and the kernel 1-Wire adapter on the model
// of the kernel's netlink side. Genuine DS18B20s and each clone kind, every DS18B20 resolution (the undefined low
// bits set on the wire), a DS18S20, a DS2438 behind a coupler, a sensor that left the bus
// and a device of a family no reader serves. The expected values are what each device
// measures at its resolution, from the datasheets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2490/Ds2490Adapter.h"
#include "adapters/w1/W1Adapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "sensors/dsWorks.h"
#include "sim/Network.h"
#include "sim/ServedDs2480b.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "sim/ds2490/Ds2490Chip.h"
#include "sim/w1/W1Kernel.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

using Values = std::array<std::string, 6>;

enum class Front { Sim9600, SimStandard, Serial9600, Serial115200, Usb, Kernel };

// One listed device and what each reader must give for it.
struct Row {
  std::string what;
  sim::DeviceId id = -1;
  Values single, group, special;
};

Values Temp(const char* t) { return {t, "", "", "", "", ""}; }
const Values kNone{"", "", "", "", "", ""};
const Values kErr{"Err", "", "", "", "", ""};

struct Rig {
  explicit Rig(Front front) {
    network = std::make_unique<sim::Network>(clock);
    Build();
    if (front == Front::Sim9600 || front == Front::SimStandard) {
      if (front == Front::SimStandard) network->SetBusTiming(sim::BusTiming::StandardSpeed);
      adapter = std::make_unique<sim::SimAdapter>(*network);
      return;
    }
    // The chip charges the serial bytes at its rate; the network only the 1-Wire slots.
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    if (front == Front::Usb) {
      sim::AddDs9490rIdChip(*network);
      usb = std::make_unique<sim::Ds2490Chip>(sim::WireTo(*network));
      adapter = std::make_unique<Ds2490Adapter>(Ds2490Options{}, usb->Opener());
      return;
    }
    if (front == Front::Kernel) {
      kernel = std::make_unique<sim::W1Kernel>(sim::WireTo(*network));
      adapter = std::make_unique<W1Adapter>(W1Options{}, kernel->Opener());
      return;
    }
    server = ServeDs2480b(*network);
    Ds2480bOptions options;
    options.path = server->Path();
    options.baud = front == Front::Serial115200 ? 115200 : 9600;
    adapter = std::make_unique<Ds2480bAdapter>(options);
  }
  ~Rig() {
    adapter.reset();  // the port closes before the far end goes
    server.reset();
  }

  sim::DeviceId Thermometer(const std::string& what, std::uint64_t serial, double celsius, Values single, Values group,
                            Values special, sim::SegmentId on = 0) {
    const auto id = network->AddDS18B20(on, sim::MakeRom(0x28, serial));
    network->SetTemperature(id, celsius);
    rows.push_back(Row{what, id, single, group, special});
    return id;
  }

  void Build() {
    sim::Network& n = *network;
    const auto coupler = n.AddDS2409(n.Line(), sim::MakeRom(0x1F, 0x100));
    Thermometer("genuine", 0x201, 25.0625, Temp("25.0625"), Temp("25.0625"), Temp("25.0625"));
    Thermometer("genuine at 0 C", 0x202, 0.0, Temp("0"), Temp("0"), Temp("0"));
    const struct {
      const char* what;
      sim::Ds18b20Kind kind;
      double celsius;
      const char* text;
    } clones[] = {
        {"clone B1", sim::Ds18b20Kind::CloneB1, -10.125, "-10.125"},
        {"clone B2", sim::Ds18b20Kind::CloneB2, 55.0625, "55.0625"},
        {"clone C", sim::Ds18b20Kind::CloneC, 30.5, "30.5"},
        {"clone D1", sim::Ds18b20Kind::CloneD1, 21.375, "21.375"},
        {"clone D2", sim::Ds18b20Kind::CloneD2, -0.5, "-0.5"},
        {"clone E", sim::Ds18b20Kind::CloneE, 99.9375, "99.9375"},
    };
    std::uint64_t serial = 0x300;
    for (const auto& c : clones) {
      const auto id = Thermometer(c.what, ++serial, c.celsius, Temp(c.text), Temp(c.text), Temp(c.text),
                                  c.kind == sim::Ds18b20Kind::CloneD2 ? n.MainOf(coupler) : n.Line());
      n.SetDs18b20Kind(id, c.kind);
      n.SetTemperature(id, c.celsius);
    }
    // Every resolution: each value lies on its resolution's grid, so the 12-bit conversion
    // that the group and special writes (configuration 0xFF) bring gives it as well.
    const struct {
      int bits;
      double celsius;
      const char* text;
    } resolutions[] = {{9, -10.5, "-10.5"}, {10, 23.75, "23.75"}, {11, 18.625, "18.625"}};
    for (const auto& r : resolutions) {
      const auto id = Thermometer(std::to_string(r.bits) + " bits", 0x400 + static_cast<std::uint64_t>(r.bits), r.celsius,
                                  Temp(r.text), Temp(r.text), Temp(r.text));
      n.SetResolution(id, r.bits);
    }
    const auto s20 = n.AddDS18S20(n.Line(), sim::MakeRom(0x10, 0x501));
    n.SetTemperature(s20, -10.5);
    rows.push_back(Row{"DS18S20", s20, Temp("-10.5"), Temp("-10.5"), Temp("-10.5")});
    // The monitor the fast adapters read wrong: VDD stale, VAD holding VDD, current 0.
    const auto monitor = n.AddDS2438(n.AuxOf(coupler), sim::MakeRom(0x26, 0x601));
    n.SetTemperature(monitor, -10.0);
    n.SetVoltages(monitor, 5.0, 0.5);
    n.SetCurrentRegister(monitor, 10);
    const Values battery{"-10", "5", "0.5", "2.441", "", ""};
    rows.push_back(Row{"DS2438", monitor, battery, battery, battery});
    // Right after the monitor, so that its values would be the ones left in the slots.
    const auto other = n.AddGeneric(n.AuxOf(coupler), sim::MakeRom(0x3A, 0x701));
    rows.push_back(Row{"family 3A", other, kNone, kNone, kNone});
    absent = Thermometer("unplugged", 0x801, 20.0, kErr, kErr, kNone);
  }

  std::string Rom(sim::DeviceId id) const { return sim::RomText(network->RomOf(id)); }
  void Unplug(sim::DeviceId id) {
    OnServedNetwork(server.get(), [&] { network->Unplug(id); });
  }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  std::unique_ptr<sim::Network> network;
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<sim::Ds2490Chip> usb;
  std::unique_ptr<sim::W1Kernel> kernel;
  std::unique_ptr<Adapter> adapter;
  std::vector<Row> rows;
  sim::DeviceId absent = -1;
};

class ReadingsOnEveryAdapter : public ::testing::TestWithParam<Front> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvix-readings-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<int>(GetParam())));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    rig = std::make_unique<Rig>(GetParam());
    ResetSharedState();
    SetDecimalSeparator('.');
    SetDataFolder(folder_.string());
    InstallClock(&rig->clock);
    InstallAdapter(rig->adapter.get());
    InstallWindowHost(&host);
    SetStartUpDefaults();
    OpenSessionAndDiscover();
    BuildTreeView();
    // The unplugged sensor was found by the last scan and left the bus since.
    rig->Unplug(rig->absent);
    FMain.Text1.Text = "800";
    FMain.Timer1.Enabled = true;
    MinMod.RetryLimit = 100;
  }
  void TearDown() override {
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    InstallWindowHost(nullptr);
    rig.reset();
    std::filesystem::remove_all(folder_);
  }

  void ListRegular() {
    MinMod.RegularCount = 0;
    for (const Row& r : rig->rows)
      MinMod.RegularTable[2][static_cast<std::size_t>(MinMod.RegularCount++)] = rig->Rom(r.id);
  }
  Values RegularValues(std::size_t row) const {
    Values v;
    for (std::size_t s = 0; s < 6; ++s) v[s] = MinMod.RegularTable[5 + s][row];
    return v;
  }


  std::unique_ptr<Rig> rig;
  ScriptedHost host;
  std::filesystem::path folder_;
};

TEST_P(ReadingsOnEveryAdapter, RegularCycleUnderBothMethods) {
  ListRegular();
  for (int method : {0, 1}) {
    SCOPED_TRACE(method ? "group method" : "single method");
    FMain.Check1.Value = method;
    PollRegularSensors();
    for (std::size_t i = 0; i < rig->rows.size(); ++i) {
      const Row& r = rig->rows[i];
      EXPECT_EQ(RegularValues(i), method ? r.group : r.single) << r.what << " " << rig->Rom(r.id);
    }
  }
}

TEST_P(ReadingsOnEveryAdapter, SpecialListThroughItsStages) {
  FMain.Text4.Text = "0";
  for (const Row& r : rig->rows)
    MinMod.SpecialTable[2][static_cast<std::size_t>(MinMod.SpecialCount++)] = rig->Rom(r.id);
  // Ticks of 50 ms until every row that can be read has been, at most 60.
  auto allRead = [&] {
    for (std::size_t i = 0; i < rig->rows.size(); ++i)
      if (rig->rows[i].special != kNone && MinMod.SpecialTable[5][i].empty()) return false;
    return true;
  };
  for (int tick = 0; tick < 60 && !allRead(); ++tick) {
    const double start = rig->clock.slept();
    try {
      PollSpecialSensors();
    } catch (const std::exception&) {
    }
    const double spent = rig->clock.slept() - start;
    if (spent < 0.05) rig->clock.Advance(0.05 - spent);
  }
  for (std::size_t i = 0; i < rig->rows.size(); ++i) {
    const Row& r = rig->rows[i];
    Values v;
    for (std::size_t s = 0; s < 6; ++s) v[s] = MinMod.SpecialTable[5 + s][i];
    EXPECT_EQ(v, r.special) << r.what << " " << rig->Rom(r.id);
  }
}

// A sensor that left the bus costs its row one pass, not a conversion wait per retry: the
// cycle of that row alone lasts one conversion wait and a few exchanges, and the status
// line names it.
TEST_P(ReadingsOnEveryAdapter, AbsentSensorEndsAtOnceNamingItsRom) {
  const std::string rom = rig->Rom(rig->absent);
  MinMod.RegularTable[2][0] = rom;
  MinMod.RegularCount = 1;
  for (int method : {0, 1}) {
    SCOPED_TRACE(method ? "group method" : "single method");
    FMain.Check1.Value = method;
    FMain.Label6.Caption.clear();
    const double start = rig->clock.slept();
    PollRegularSensors();
    const double spent = rig->clock.slept() - start;
    EXPECT_EQ(RegularValues(0), kErr);
    EXPECT_EQ(FMain.Label6.Caption, rom + " NO ANSWER ");
    EXPECT_LT(spent, 0.8 + 0.5) << "one conversion wait of 0.8 s at most, and half a second of bus";
  }
}

INSTANTIATE_TEST_SUITE_P(Fronts, ReadingsOnEveryAdapter,
                         ::testing::Values(Front::Sim9600, Front::SimStandard, Front::Serial9600, Front::Serial115200,
                                           Front::Usb, Front::Kernel),
                         [](const ::testing::TestParamInfo<Front>& info) {
                           switch (info.param) {
                             case Front::Sim9600: return std::string("Sim9600");
                             case Front::SimStandard: return std::string("SimStandard");
                             case Front::Serial9600: return std::string("Serial9600");
                             case Front::Serial115200: return std::string("Serial115200");
                             case Front::Usb: return std::string("Ds2490");
                             case Front::Kernel: return std::string("KernelW1");
                           }
                           return std::string("unknown");
                         });

}  // namespace
}  // namespace kelvix
