// Touch bytes sent ahead with their block: the same polling through the DS2480B adapter
// and the chip model on a pseudo-terminal, once with every touch its own serial round
// trip and once with announced touches sent ahead, on twin networks. The chip model's
// transcript (every byte the host sent) and the network's (every 1-Wire operation) must
// match line for line, the list cells and the status message too, with fewer writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "sim/ProgramOnNetwork.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

// Counts the writes of the line under the adapter; everything else passes through.
class CountingLine : public SerialLine {
 public:
  CountingLine(std::unique_ptr<SerialLine> inner, long& writes) : inner_(std::move(inner)), writes_(writes) {}
  bool Write(const std::uint8_t* data, std::size_t n) override {
    ++writes_;
    return inner_->Write(data, n);
  }
  int Read(std::uint8_t* data, std::size_t n, double timeout) override { return inner_->Read(data, n, timeout); }
  int ReadAnswer(std::uint8_t* data, std::size_t n, double notBefore, double spacing, double timeout) override {
    return inner_->ReadAnswer(data, n, notBefore, spacing, timeout);
  }
  bool SetBaud(int baud) override { return inner_->SetBaud(baud); }
  void SendBreak() override { inner_->SendBreak(); }
  void DiscardInput() override { inner_->DiscardInput(); }
  void Drain() override { inner_->Drain(); }

 private:
  std::unique_ptr<SerialLine> inner_;
  long& writes_;
};

struct Ids {
  sim::DeviceId a, b, s20, monitor, behindMain, behindAux, coupler;
};

Ids Build(sim::Network& net) {
  Ids d{};
  d.coupler = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x000000000101));
  d.a = net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x000000001001));
  d.b = net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x0000E3E3E302ull));  // E3: the serial escape
  d.s20 = net.AddDS18S20(net.Line(), sim::MakeRom(0x10, 0x000000001003));
  d.monitor = net.AddDS2438(net.Line(), sim::MakeRom(0x26, 0x000000001004));
  d.behindMain = net.AddDS18B20(net.MainOf(d.coupler), sim::MakeRom(0x28, 0x000000002001));
  d.behindAux = net.AddDS18S20(net.AuxOf(d.coupler), sim::MakeRom(0x10, 0x000000002002));
  net.SetTemperature(d.a, 21.5);
  net.SetTemperature(d.b, -0.0625);
  net.SetTemperature(d.s20, 23.5);
  net.SetTemperature(d.monitor, 25.25);
  net.SetTemperature(d.behindMain, -3.5);
  net.SetTemperature(d.behindAux, 18.5);
  net.SetVoltages(d.monitor, 4.98, 2.31);
  return d;
}

// One network behind the chip model, its serial bytes and 1-Wire operations recorded.
struct Rig {
  explicit Rig(bool ahead, std::uint64_t seed, double bitErrors) {
    network = std::make_unique<sim::Network>(clock);
    ids = Build(*network);
    network->faults().seed = seed;
    bitErrorRate = bitErrors;
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(*network));
    server->SetTrace([this](const std::string& line) {
      const auto at = line.find("host > ");
      if (at != std::string::npos) hostBytes += line.substr(at + 7, 2);
    });
    std::string error;
    EXPECT_TRUE(server->Open(error)) << error;
    server->Start();
    Ds2480bOptions options;
    options.path = server->Path();
    options.replyTimeoutSeconds = 0.3;
    options.sendTouchesAhead = ahead;
    adapter = std::make_unique<Ds2480bAdapter>(
        options, [this](const std::string& path, int baud, LineOpenError& e, std::string& m) -> std::unique_ptr<SerialLine> {
          auto line = OpenTerminalLine(path, baud, e, m);
          if (!line) return nullptr;
          return std::make_unique<CountingLine>(std::move(line), writes);
        });
  }
  ~Rig() {
    adapter.reset();
    server.reset();
  }
  std::string Rom(sim::DeviceId id) const { return sim::RomText(network->RomOf(id)); }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  std::unique_ptr<sim::Network> network;
  Ids ids{};
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<Ds2480bAdapter> adapter;
  double bitErrorRate = 0.0;  // from the first cycle on: discovery and set-up run clean
  std::string hostBytes;  // hex, two digits a byte, in the order the chip took them
  long writes = 0;
};

// What one run leaves behind.
struct Outcome {
  std::vector<std::string> cells;  // regular and special rows, values and states
  std::vector<std::string> statuses;
  std::vector<std::string> oneWire;
  std::string hostBytes;
  long writes = 0;
};

struct Case {
  const char* name;
  int method;             // 0 single, 1 group
  double bitErrors;       // read bits flipped on the line
  bool unplugBehindAux;   // a device gone before the cycle (its reads meet silence)
  bool special;           // the special list's passes as well
};

class Ds2480bTouchesAheadTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    InstallWindowHost(nullptr);
    std::filesystem::remove_all(folder_);
  }

  Outcome Run(bool ahead) {
    const Case c = GetParam();
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvix-touches-ahead-" + std::to_string(::getpid()) + (ahead ? "-on" : "-off"));
    MakeEmptyFolder(folder_);
    Rig rig(ahead, 7, c.bitErrors);
    StartOnNetwork(folder_, rig.clock, rig.adapter.get(), host);
    FMain.Text4.Text = "0";
    FMain.Check1.Value = c.method;
    if (c.unplugBehindAux) {
      auto lock = rig.server->Lock();
      rig.network->Unplug(rig.ids.behindAux);
    }
    Outcome out;
    const long writesBefore = rig.writes;
    std::size_t bytesBefore = 0;
    {
      auto lock = rig.server->Lock();
      bytesBefore = rig.hostBytes.size();
      rig.network->transcript().enabled = true;
      rig.network->faults().readBitErrorRate = rig.bitErrorRate;
    }
    for (int cycle = 0; cycle < 3; ++cycle) {
      PollRegularSensors();
      out.statuses.push_back(FMain.Label6.Caption);
    }
    if (c.special) {
      for (int r = 0; r < MinMod.RegularCount; ++r)
        MinMod.SpecialTable[2][static_cast<std::size_t>(MinMod.SpecialCount++)] =
            MinMod.RegularTable[2][static_cast<std::size_t>(r)];
      // Ticks far enough apart that a faster bus does not change which rows are due.
      for (int tick = 0; tick < 12; ++tick) {
        const double start = rig.clock.slept();
        try {
          PollSpecialSensors();
        } catch (const std::exception&) {
        }
        out.statuses.push_back(FMain.Label6.Caption);
        const double spent = rig.clock.slept() - start;
        rig.clock.Advance(spent < 3.0 ? 3.0 - spent : 0.0);
      }
    }
    for (int r = 0; r < MinMod.RegularCount; ++r) {
      std::string row;
      for (std::size_t col = 2; col < kRegularColumns; ++col) row += MinMod.RegularTable[col][static_cast<std::size_t>(r)] + "|";
      out.cells.push_back(row);
    }
    for (int r = 0; r < MinMod.SpecialCount; ++r) {
      std::string row;
      for (std::size_t col = 2; col < 12; ++col) row += MinMod.SpecialTable[col][static_cast<std::size_t>(r)] + "|";
      out.cells.push_back(row);
    }
    {
      auto lock = rig.server->Lock();
      out.oneWire = rig.network->transcript().lines;
      out.hostBytes = rig.hostBytes.substr(bytesBefore);
    }
    InstallAdapter(nullptr);
    out.writes = rig.writes - writesBefore;
    return out;
  }

  ScriptedHost host;
  std::filesystem::path folder_;
};

TEST_P(Ds2480bTouchesAheadTest, SameBytesOnBothLinesSameResultsFewerWrites) {
  const Outcome each = Run(false);
  const Outcome ahead = Run(true);
  ASSERT_FALSE(each.cells.empty());
  EXPECT_EQ(ahead.cells, each.cells);
  EXPECT_EQ(ahead.statuses, each.statuses);
  for (std::size_t i = 0; i < each.oneWire.size() && i < ahead.oneWire.size(); ++i)
    ASSERT_EQ(ahead.oneWire[i], each.oneWire[i]) << "1-Wire operation " << i;
  ASSERT_EQ(ahead.oneWire.size(), each.oneWire.size()) << "1-Wire operations";
  ASSERT_EQ(ahead.hostBytes.size(), each.hostBytes.size()) << "serial bytes";
  EXPECT_TRUE(ahead.hostBytes == each.hostBytes) << "the serial bytes differ";
  EXPECT_LT(ahead.writes * 10, each.writes * 7) << ahead.writes << " writes ahead, " << each.writes << " one per call";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Ds2480bTouchesAheadTest,
    ::testing::Values(Case{"GroupClean", 1, 0.0, false, false}, Case{"SingleClean", 0, 0.0, false, false},
                      Case{"GroupNoisy", 1, 0.02, false, false}, Case{"SingleNoisy", 0, 0.02, false, false},
                      Case{"GroupUnplugged", 1, 0.0, true, false}, Case{"SpecialList", 1, 0.0, false, true},
                      Case{"SpecialNoisy", 1, 0.02, true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvix
