// What each real adapter puts on its transport and on the 1-Wire line, byte for byte, for
// a table of the program's work: discovery behind couplers, a regular cycle under each
// method, the special list's stages, and a sensor that leaves the bus mid-cycle. Each run is
// compared with the transcript kept in tests/sim/transcripts, recorded from the adapters
// before their common driver layer was drawn out of them, so a change in how the twelve
// calls are answered shows as a changed byte here. A deliberate change of traffic records
// them again with KELVIX_RECORD_TRANSCRIPTS=1 and shows in the diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2490/Ds2490Adapter.h"
#include "adapters/w1/W1Adapter.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/FMainModel.h"
#include "network/StartUp.h"
#include "sensors/PubRead.h"
#include "sim/CouplerNetwork.h"
#include "sim/Network.h"
#include "sim/ProgramOnNetwork.h"
#include "sim/ServedDs2480b.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "sim/ds2490/Ds2490Chip.h"
#include "sim/w1/W1Kernel.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

// One shared log: the transport's operations and the network's 1-Wire lines, in order.
struct Log {
  // Add and Rig::Text both take this mutex, so lines appended by the transport wrappers are never
  // read half-written.
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
};

// Each byte becomes a space and two upper-case hex digits, so {0x0A, 0xFF} gives " 0A FF". For n
// of zero the text is empty. b holds the three characters and the terminator.
std::string Hex(const std::uint8_t* data, std::size_t n) {
  std::string text;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, " %02X", data[i]);
    text += b;
  }
  return text;
}

// Every call is forwarded unchanged. Writes, answers read with ReadAnswer, baud changes and breaks
// are logged. Plain Read, DiscardInput and Drain pass through with no log line.
class RecordedLine : public SerialLine {
 public:
  RecordedLine(std::unique_ptr<SerialLine> line, Log& log) : line_(std::move(line)), log_(log) {}
  bool Write(const std::uint8_t* data, std::size_t n) override {
    log_.Add("serial out" + Hex(data, n));
    return line_->Write(data, n);
  }
  int Read(std::uint8_t* data, std::size_t n, double timeoutSeconds) override {
    return line_->Read(data, n, timeoutSeconds);
  }
  int ReadAnswer(std::uint8_t* data, std::size_t n, double notBefore, double spacing, double timeout) override {
    const int got = line_->ReadAnswer(data, n, notBefore, spacing, timeout);
    // The answer is logged after the read, so it shows what came back. When got is zero or
    // negative the line is a bare "serial in".
    log_.Add("serial in" + Hex(data, got > 0 ? static_cast<std::size_t>(got) : 0));
    return got;
  }
  bool SetBaud(int baud) override {
    log_.Add("serial baud " + std::to_string(baud));
    return line_->SetBaud(baud);
  }
  void SendBreak() override {
    log_.Add("serial break");
    line_->SendBreak();
  }
  void DiscardInput() override { line_->DiscardInput(); }
  void Drain() override { line_->Drain(); }

 private:
  std::unique_ptr<SerialLine> line_;
  Log& log_;
};

// Control requests are logged as decimal numbers. Bulk out is logged before it is sent and bulk in
// after it is received; interrupt reads are not logged.
class RecordedUsb : public UsbTransport {
 public:
  RecordedUsb(std::unique_ptr<UsbTransport> usb, Log& log) : usb_(std::move(usb)), log_(log) {}
  int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override {
    log_.Add("usb control " + std::to_string(request) + " " + std::to_string(value) + " " + std::to_string(index));
    return usb_->ControlOut(request, value, index);
  }
  int BulkOut(const std::uint8_t* data, int count) override {
    log_.Add("usb bulk out" + Hex(data, static_cast<std::size_t>(count)));
    return usb_->BulkOut(data, count);
  }
  int BulkIn(std::uint8_t* data, int count) override {
    const int got = usb_->BulkIn(data, count);
    log_.Add("usb bulk in" + Hex(data, got > 0 ? static_cast<std::size_t>(got) : 0));
    return got;
  }
  int InterruptIn(std::uint8_t* data, int capacity) override { return usb_->InterruptIn(data, capacity); }

 private:
  std::unique_ptr<UsbTransport> usb_;
  Log& log_;
};

// Only outgoing datagrams are logged; received ones pass through untouched.
class RecordedNetlink : public NetlinkChannel {
 public:
  RecordedNetlink(std::unique_ptr<NetlinkChannel> channel, Log& log) : channel_(std::move(channel)), log_(log) {}
  bool Send(const std::vector<std::uint8_t>& datagram) override {
    // The w1 message after the netlink and connector headers; their sequence numbers
    // count across the process and are left out.
    constexpr std::size_t kHeaders = 16 + 20;
    // A datagram no longer than the two headers logs nothing.
    if (datagram.size() > kHeaders) log_.Add("netlink out" + Hex(datagram.data() + kHeaders, datagram.size() - kHeaders));
    return channel_->Send(datagram);
  }
  int Receive(std::vector<std::uint8_t>& datagram, double timeoutSeconds) override {
    return channel_->Receive(datagram, timeoutSeconds);
  }

 private:
  std::unique_ptr<NetlinkChannel> channel_;
  Log& log_;
};

enum class Front { Ds2480b, Ds2490, KernelW1 };

struct Rig {
  // A case builds the network and its devices, then makes one adapter for the front. That
  // adapter's transport opener wraps whatever it opens in a recording wrapper that writes to log.
  explicit Rig(Front front) {
    network = std::make_unique<sim::Network>(clock);
    devices = BuildNetwork(*network);
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    switch (front) {
      case Front::Ds2480b: {
        // The DS2480B adapter opens the served endpoint by path through OpenTerminalLine. A failed
        // open returns null, so the adapter still sees the error and message.
        server = ServeDs2480b(*network);
        Ds2480bOptions options;
        options.path = server->Path();
        adapter = std::make_unique<Ds2480bAdapter>(
            options, [this](const std::string& path, int baud, LineOpenError& error, std::string& message) {
              auto line = OpenTerminalLine(path, baud, error, message);
              return line ? std::make_unique<RecordedLine>(std::move(line), log) : nullptr;
            });
        break;
      }
      case Front::Ds2490: {
        sim::AddDs9490rIdChip(*network);
        // The chip stands on the USB side, wired to the network. Its opener is copied into the
        // lambda, so each open goes through it and is then wrapped for logging.
        usb = std::make_unique<sim::Ds2490Chip>(sim::WireTo(*network));
        auto opener = usb->Opener();
        adapter = std::make_unique<Ds2490Adapter>(
            Ds2490Options{}, [this, opener](const std::string& where, UsbOpenError& error, std::string& message) {
              auto transport = opener(where, error, message);
              return transport ? std::make_unique<RecordedUsb>(std::move(transport), log) : nullptr;
            });
        break;
      }
      case Front::KernelW1: {
        // The kernel w1 front works the same way: the simulated kernel is wired to the network,
        // and each channel it opens is wrapped in RecordedNetlink.
        kernel = std::make_unique<sim::W1Kernel>(sim::WireTo(*network));
        auto opener = kernel->Opener();
        adapter = std::make_unique<W1Adapter>(W1Options{}, [this, opener](std::string& message) {
          auto channel = opener(message);
          return channel ? std::make_unique<RecordedNetlink>(std::move(channel), log) : nullptr;
        });
        break;
      }
    }
    // The wire transcript is switched on only here. Building the network makes no wire lines, and
    // everything from discovery on is recorded.
    network->transcript().enabled = true;
  }
  ~Rig() {
    // The adapter goes first, then the served line, while the network and log they use still
    // exist.
    adapter.reset();
    server.reset();
  }
  std::string Rom(sim::DeviceId id) const { return sim::RomText(network->RomOf(id)); }
  // The server is null for the USB and w1 fronts; every access to the network still goes through
  // OnServedNetwork.
  void OnNetwork(const std::function<void()>& f) { OnServedNetwork(server.get(), f); }
  // The transport's operations, then the 1-Wire lines, each in their own order.
  std::string Text() {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(log.mutex);
      for (const auto& line : log.lines) text += line + "\n";
    }
    // The wire lines are read through OnNetwork and each gets the prefix "wire ". The transport
    // lines therefore all come first, not interleaved with the wire lines.
    OnNetwork([&] {
      for (const auto& line : network->transcript().lines) text += "wire " + line + "\n";
    });
    return text;
  }

  // Every case starts the clock at the same LocalTime, so each run of a case gets the same start
  // time.
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  Log log;
  std::unique_ptr<sim::Network> network;
  Devices devices{};
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<sim::Ds2490Chip> usb;
  std::unique_ptr<sim::W1Kernel> kernel;
  std::unique_ptr<Adapter> adapter;
};

struct Scenario {
  const char* name;
  std::function<void(Rig&, ScriptedHost&)> run;
};

// Each scenario runs after Discover; "discovery" adds nothing to it. "single" and "group" differ
// only in the value of FMain.Check1.
const Scenario kScenarios[] = {
    {"discovery", [](Rig&, ScriptedHost&) {}},
    {"single", [](Rig&, ScriptedHost&) {
       FMain.Check1.Value = 0;
       PollRegularSensors();
     }},
    {"group", [](Rig&, ScriptedHost&) {
       FMain.Check1.Value = 1;
       PollRegularSensors();
     }},
    {"special", [](Rig& rig, ScriptedHost&) {
       FMain.Text4.Text = "0";
       ReadAllAsSpecial(rig.clock, rig.Rom(rig.devices.parasite));
     }},
    {"unplugged", [](Rig& rig, ScriptedHost& host) {
       FMain.Check1.Value = 0;
       const auto victim = rig.devices.behindAux;
       // The hook runs on each DoEvents call. On call 1 it unplugs the Aux thermometer from inside
       // OnNetwork, in the middle of the poll.
       host.onDoEvents = [&rig, victim](int call) {
         if (call == 1) rig.OnNetwork([&] { rig.network->Unplug(victim); });
       };
       PollRegularSensors();
       // The hook captures the rig by reference, so it is cleared before the rig goes out of
       // scope.
       host.onDoEvents = nullptr;
     }},
};

struct Case {
  Front front;
  const char* front_name;
  int scenario;
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  const std::pair<Front, const char*> fronts[] = {
      {Front::Ds2480b, "ds2480b"}, {Front::Ds2490, "ds2490"}, {Front::KernelW1, "w1"}};
  for (const auto& [front, name] : fronts)
    for (int s = 0; s < static_cast<int>(std::size(kScenarios)); ++s) cases.push_back({front, name, s});
  return cases;
}

class AdapterTranscript : public ProgramOnNetworkTest<::testing::TestWithParam<Case>> {};

TEST_P(AdapterTranscript, MatchesTheRecordedTraffic) {
  const Case& c = GetParam();
  const Scenario& scenario = kScenarios[c.scenario];
  MakeFolder("kelvix-transcript-");
  std::string text;
  {
    // The rig lives only in this block. The program lets go of the adapter and the text is taken
    // before the rig and its network are destroyed.
    Rig rig(c.front);
    Discover(rig);
    scenario.run(rig, host);
    InstallAdapter(nullptr);
    text = rig.Text();
  }
  // Each case has its own file, named <front>-<scenario>.txt, under tests/sim/transcripts in the
  // source tree.
  const auto file = std::filesystem::path(KELVIX_SOURCE_DIR) / "tests/sim/transcripts" /
                    (std::string(c.front_name) + "-" + scenario.name + ".txt");
  // When the variable is set to any value, the run overwrites the file and is skipped instead of
  // compared.
  if (std::getenv("KELVIX_RECORD_TRANSCRIPTS")) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    GTEST_SKIP() << "recorded " << file;
  }
  std::ifstream in(file);
  ASSERT_TRUE(in) << "no transcript " << file;
  std::stringstream kept;
  kept << in.rdbuf();
  // Line by line, so a difference names its place.
  std::istringstream a(kept.str()), b(text);
  std::string want, got;
  // The loop runs until both sides end. A side that ends early reads as "<end>", so an extra or
  // missing line fails at its own line number, and ASSERT stops at the first difference.
  for (int line = 1;; ++line) {
    const bool moreWant = static_cast<bool>(std::getline(a, want));
    const bool moreGot = static_cast<bool>(std::getline(b, got));
    if (!moreWant && !moreGot) break;
    ASSERT_EQ(moreGot ? got : "<end>", moreWant ? want : "<end>") << file << ":" << line;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAdapter, AdapterTranscript, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names join the front and the scenario, for example
                           // ds2480b_discovery.
                           return std::string(info.param.front_name) + "_" + kScenarios[info.param.scenario].name;
                         });

}  // namespace
}  // namespace kelvix
