// The serial front end as a client on a real pseudo-terminal sees it: when each answer
// byte arrives, what a write, wait and flush does to bytes on their way, how a client
// re-synchronises without a BREAK, and the byte trace.
//
// The timing checks run in real time, kept short: every answer must arrive no earlier
// than the chip could have sent it (a bound the front end holds exactly), and the first
// answer of a long packet long before the packet's last byte is even in (a bound with
// many milliseconds to spare on a loaded machine).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "tests/sim/Ds2480bFakeWire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 57600: return B57600;
    default: return B115200;
  }
}

// A plain client of the terminal: raw 8N1, as programs for a DS2480B open their port.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << path;
    SetLine(9600);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  void SetLine(int baud) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd_, &t), 0);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, SpeedOf(baud));
    cfsetospeed(&t, SpeedOf(baud));
    ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
  }
  void Write(const Bytes& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Up to n bytes, each with its arrival time; stops at the deadline.
  Bytes Read(std::size_t n, double seconds, std::vector<Steady::time_point>* times = nullptr) {
    Bytes got;
    const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left < 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) break;
      std::uint8_t buffer[64];
      const ssize_t r = read(fd_, buffer, std::min(sizeof buffer, n - got.size()));
      const auto now = Steady::now();
      for (ssize_t i = 0; i < r; ++i) {
        got.push_back(buffer[i]);
        if (times) times->push_back(now);
      }
    }
    return got;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Waits, without a fixed sleep, until the other end has done what the test needs next.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Steady::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The search the accelerator runs as one packet from command mode: reset, Search ROM as
// data, accelerator on, sixteen request bytes, accelerator off.
Bytes SearchPacket() {
  Bytes packet = {0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1};
  packet.insert(packet.end(), 16, 0x00);
  packet.insert(packet.end(), {0xE3, 0xA5});
  return packet;
}

// The earliest moment, after the packet's first start bit, at which each answer to the
// search packet can be complete at this rate: bytes back to back on the line, each acted
// on once in and once the slots before are done, each answer a byte time long on the
// transmit wire. The 1-Wire work uses the shortest times a standard-speed line allows
// (reset: 480 us low and 480 us high; a slot: 60 us).
std::vector<double> EarliestAnswers(const Bytes& packet, int baud) {
  const double byte = 10.0 / baud;
  const double reset = 960e-6, slot = 60e-6;
  std::vector<double> due;
  double engine = 0.0, transmit = 0.0;
  bool dataMode = false, accelerator = false;
  for (std::size_t i = 0; i < packet.size(); ++i) {
    const double in = (static_cast<double>(i) + 1) * byte;
    const std::uint8_t b = packet[i];
    double work = -1.0;  // no answer
    if (!dataMode) {
      if (b == 0xC5) work = reset;
      if (b == 0xE1) dataMode = true;
      if (b == 0xB5) accelerator = true;
      if (b == 0xA5) accelerator = false;
    } else if (b == 0xE3) {
      dataMode = false;
    } else {
      work = (accelerator ? 12 : 8) * slot;
    }
    if (work < 0) continue;
    engine = std::max(engine, in) + work;
    transmit = std::max(transmit, engine) + byte;
    due.push_back(transmit);
  }
  return due;
}

// A network of a few thermometers on a virtual clock behind a real-time front end.
struct RealTimeRig {
  RealTimeRig() : network(clock) {
    for (int i = 0; i < 3; ++i) network.AddDS18B20(network.Line(), sim::MakeRom(0x28, 0x500 + i));
    network.SetBusTiming(sim::BusTiming::StandardSpeed);
    server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(network), 9600, sim::Pacing::RealTime);
    std::string error;
    EXPECT_TRUE(server->Open(error)) << error;
    server->Start();
  }
  ~RealTimeRig() { server.reset(); }
  kelvix::VirtualClock clock;
  sim::Network network;
  std::unique_ptr<sim::Ds2480bServer> server;
};

TEST(Ds2480bFrontEndTest, EachAnswerOfASearchPacketLeavesAtTheChipsTimeAt9600And115200) {
  for (int baud : {9600, 115200}) {
    SCOPED_TRACE(baud);
    RealTimeRig rig;
    Client client(rig.server->Path());
    client.Write({0xC1, 0xC5});  // the timing byte, a reset
    ASSERT_EQ(client.Read(1, 1.0), Bytes{0xCD});
    if (baud != 9600) {
      client.Write({0x77});  // the chip's line rate to 115200; it answers at the new rate
      client.SetLine(baud);
      ASSERT_EQ(client.Read(1, 1.0), Bytes{0x76});
    }
    // Two searches in one write, as a client pressed for time may send them.
    const Bytes search = SearchPacket();
    Bytes packet = search;
    packet.insert(packet.end(), search.begin(), search.end());
    const std::vector<double> earliest = EarliestAnswers(packet, baud);
    // Byte by byte, not all at once: the first reset's answer is there long before the
    // last request byte is in, or the last answer could be out. A busy machine may hold
    // a thread up for tens of milliseconds now and then; a front end that sends its
    // answers together fails every try, a stalled one not three times running.
    const double lastRequestIn = static_cast<double>(packet.size() - 2) * 10.0 / baud;
    const double firstBound = std::max(lastRequestIn, earliest.back());
    std::vector<double> at;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::vector<Steady::time_point> times;
      const auto sent = Steady::now();
      client.Write(packet);
      const Bytes answers = client.Read(earliest.size(), 1.0, &times);
      ASSERT_EQ(answers.size(), earliest.size()) << "twice a reset answer, the Search ROM echo, sixteen search bytes";
      EXPECT_TRUE(client.Read(1, 0.02).empty()) << "nothing more";
      EXPECT_EQ(answers[0], 0xCD);
      EXPECT_EQ(answers[1], 0xF0);
      at.clear();
      for (const auto& t : times) at.push_back(std::chrono::duration<double>(t - sent).count());
      // Never early: this bound holds on any machine.
      for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(at[i], earliest[i] - 1e-4) << "answer " << i << " came before the chip could have sent it";
      if (at.front() < firstBound) break;
    }
    EXPECT_LT(at.front(), firstBound) << "first answer after " << at.front() * 1000 << " ms";
    ::testing::Test::RecordProperty("first_answer_ms_" + std::to_string(baud), std::to_string(at.front() * 1000));
    ::testing::Test::RecordProperty("last_answer_ms_" + std::to_string(baud), std::to_string(at.back() * 1000));
    const std::size_t half = earliest.size() / 2 - 1;  // the last answer of the first search
    std::printf("%6d baud: first answer after %.2f ms (earliest %.2f); first search's last after %.2f ms (earliest %.2f); "
                "last after %.2f ms (earliest %.2f)\n",
                baud, at.front() * 1000, earliest.front() * 1000, at[half] * 1000, earliest[half] * 1000,
                at.back() * 1000, earliest.back() * 1000);
  }
}

// Kelvix's own adapter as a strict client: each answer byte must come within 10 ms of
// the one before (or of the request), as some programs for the chip demand.
class StrictLine : public kelvix::SerialLine {
 public:
  explicit StrictLine(std::unique_ptr<kelvix::SerialLine> inner) : inner_(std::move(inner)) {}
  bool Write(const std::uint8_t* data, std::size_t n) override { return inner_->Write(data, n); }
  int Read(std::uint8_t* data, std::size_t n, double) override {
    for (std::size_t i = 0; i < n; ++i) {
      const int r = inner_->Read(data + i, 1, kPerByte);
      if (r < 0) return -1;
      if (r == 0) return static_cast<int>(i);
    }
    return static_cast<int>(n);
  }
  bool SetBaud(int baud) override { return inner_->SetBaud(baud); }
  void SendBreak() override { inner_->SendBreak(); }
  void DiscardInput() override { inner_->DiscardInput(); }
  void Drain() override { inner_->Drain(); }

 private:
  static constexpr double kPerByte = 0.010;
  std::unique_ptr<kelvix::SerialLine> inner_;
};

TEST(Ds2480bFrontEndTest, ClientAllowingTenMillisecondsPerByteFindsEveryDeviceOfTheDemoNetworkAt9600) {
  kelvix::VirtualClock networkClock;
  auto network = sim::MakeDemoNetwork(networkClock);
  network->SetBusTiming(sim::BusTiming::StandardSpeed);
  sim::Ds2480bServer server(sim::WireTo(*network), 9600, sim::Pacing::RealTime);
  std::string error;
  ASSERT_TRUE(server.Open(error)) << error;
  server.Start();

  kelvix::Ds2480bOptions options;
  options.path = server.Path();
  options.recoverHoldOffSeconds = 0;
  kelvix::Ds2480bAdapter adapter(options, [](const std::string& path, int baud, kelvix::LineOpenError& e, std::string& m) {
    auto line = kelvix::OpenTerminalLine(path, baud, e, m);
    return line ? std::make_unique<StrictLine>(std::move(line)) : nullptr;
  });
  kelvix::VirtualClock programClock;  // the program's own sleeps; the network keeps its clock
  kelvix::InstallClock(&programClock);
  kelvix::InstallAdapter(&adapter);
  // A busy machine may hold a thread up past 10 ms now and then, which this client does
  // not forgive; a front end that answers late fails every try.
  std::string failure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    kelvix::ResetSharedState();
    kelvix::SetStartUpDefaults();
    try {
      kelvix::OpenSessionAndDiscover();
    } catch (const std::exception& e) {
      failure += std::string(e.what()) + " (" + adapter.LastError() + "); ";
    }
    if (kelvix::MinMod.AllCount == network->DeviceCount()) break;
  }
  kelvix::InstallAdapter(nullptr);
  kelvix::InstallClock(nullptr);
  EXPECT_EQ(kelvix::MinMod.AllCount, network->DeviceCount()) << failure;
}

// A client writes bytes that need no answer (accelerator off and back to command mode,
// or accelerator on and data mode), waits until they are sent and flushes, many times;
// each time it then resets the line, which the chip answers whatever mode it is in.
struct FlushRun {
  long written = 0;
  long lost = 0;
  int outOfStep = 0;
};

FlushRun WriteWaitFlushAndReset(int queue, int rounds) {
  kelvix_test::FakeWire line;
  line.devices.push_back({kelvix_test::WithCrc({0x28, 1, 2, 3, 4, 5, 6, 0})});
  sim::Ds2480bServer server(line.Wire());
  std::string error;
  EXPECT_TRUE(server.Open(error)) << error;
  server.Start();
  FlushRun run;
  {
    Client client(server.Path());
    client.Write({0xC1});
    run.written = 1;
    for (int i = 0; i < rounds; ++i) {
      client.Write({0xE3, 0xA5});
      tcdrain(client.fd());
      tcflush(client.fd(), queue);
      client.Write({0xE3, 0xC5});
      if (client.Read(1, 1.0) != Bytes{0xCD}) ++run.outOfStep;
      client.Write({0xB5, 0xE1});
      run.written += 6;
    }
    client.Write({0xE3, 0xC5});
    run.written += 2;
    EXPECT_EQ(client.Read(1, 1.0), Bytes{0xCD});
    run.lost = run.written - server.BytesReceived();
  }
  return run;
}

TEST(Ds2480bFrontEndTest, ClientThatWritesWaitsFlushesAndResetsManyTimesStaysInStep) {
  constexpr int kRounds = 1000;
  // Flushing its input alone never costs a client a byte it wrote.
  const FlushRun inputOnly = WriteWaitFlushAndReset(TCIFLUSH, kRounds);
  EXPECT_EQ(inputOnly.lost, 0);
  EXPECT_EQ(inputOnly.outOfStep, 0);
  // Flushing both ways on a pseudo-terminal can discard what the client wrote before the
  // far end had it; the reset still finds the chip, whatever mode it was left in.
  const FlushRun both = WriteWaitFlushAndReset(TCIOFLUSH, kRounds);
  EXPECT_EQ(both.outOfStep, 0);
  const double rate = 100.0 * static_cast<double>(both.lost) / (4.0 * kRounds);
  ::testing::Test::RecordProperty("lost_percent_of_unanswered_bytes", std::to_string(rate));
  std::printf("write, wait, flush both ways: %ld of %d unanswered bytes lost (%.1f %%)\n", both.lost, 4 * kRounds, rate);
}

// Re-synchronising as after a BREAK: the client sets its line, sends the timing byte and
// then the usual detect sequence, mid-session and in data mode.
TEST(Ds2480bFrontEndTest, ClientThatSetsItsLineAndSendsTheTimingByteIsBackInStep) {
  const struct {
    const char* what;
    int baud;         // the client's line when it sends the reset command
    bool readFirst;   // a byte with an answer between the line change and the reset
    Bytes expected;   // the answers to reset + detect
  } cases[] = {
      {"timing byte at 9600", 9600, false, {0x16, 0x44, 0x5A, 0x00, 0x93}},
      {"a read before the reset: an ordinary reset", 9600, true, {0x00, 0xCD, 0x16, 0x44, 0x5A, 0x00, 0x93}},
      {"a line not at 9600: an ordinary reset", 115200, false, {0xCD, 0x16, 0x44, 0x5A, 0x00, 0x93}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kelvix_test::FakeWire line;
    line.devices.push_back({kelvix_test::WithCrc({0x28, 1, 2, 3, 4, 5, 6, 0})});
    sim::Ds2480bServer server(line.Wire());
    std::string error;
    ASSERT_TRUE(server.Open(error)) << error;
    server.Start();
    Client client(server.Path());
    client.Write({0xC1, 0xC5, 0xE1, 0xCC});  // timing byte, reset, data mode, Skip ROM
    ASSERT_EQ(client.Read(2, 1.0), (Bytes{0xCD, 0xCC}));
    client.SetLine(c.baud);
    tcsendbreak(client.fd(), 0);
    Bytes sequence = {0xE3, 0xC1, 0x17, 0x45, 0x5B, 0x0F, 0x91};
    if (c.readFirst) sequence.insert(sequence.begin() + 1, 0x0F);
    client.Write(sequence);
    EXPECT_EQ(client.Read(c.expected.size(), 1.0), c.expected);
    EXPECT_TRUE(client.Read(1, 0.02).empty()) << "nothing more";
  }
}

// A client gives up on a search packet before all its answers are in (its timeout), sets
// its line, flushes its input and re-synchronises. A real chip's reset ends the packet, so
// none of its remaining answers may reach the client after the flush, whatever the
// moment: the detect sequence then gets exactly its own answers. At 9600 baud the packet's
// answers run until about 25 ms after its first byte.
TEST(Ds2480bFrontEndTest, ClientThatAbandonsAPacketReSynchronisesWhateverTheMoment) {
  for (const int ms : {5, 10, 15, 20}) {
    SCOPED_TRACE(std::to_string(ms) + " ms");
    kelvix::VirtualClock networkClock;
    auto network = sim::MakeDemoNetwork(networkClock);
    network->SetBusTiming(sim::BusTiming::StandardSpeed);
    sim::Ds2480bServer server(sim::WireTo(*network), 9600, sim::Pacing::RealTime);
    std::string error;
    ASSERT_TRUE(server.Open(error)) << error;
    server.Start();
    Client client(server.Path());
    const Bytes packet = SearchPacket();
    client.Write({0xC1});  // the timing byte
    client.Write(packet);
    client.Read(24, ms / 1000.0);  // gives up on the rest
    // On a serial line the chip has its BREAK before the client flushes; here the chip
    // end must have taken the packet and then seen the line change, however busy the
    // machine.
    ASSERT_TRUE(WaitFor([&] { return server.BytesReceived() == static_cast<long>(packet.size()) + 1; }));
    const long seen = server.LineSettingsSeen();
    client.SetLine(9600);
    ASSERT_TRUE(WaitFor([&] { return server.LineSettingsSeen() > seen; }));
    tcflush(client.fd(), TCIFLUSH);
    client.Write({0xE3, 0xC1, 0x17, 0x45, 0x5B, 0x0F, 0x91});
    EXPECT_EQ(client.Read(5, 1.0), (Bytes{0x16, 0x44, 0x5A, 0x00, 0x93}));
    EXPECT_TRUE(client.Read(1, 0.05).empty()) << "nothing more";
  }
}

TEST(Ds2480bFrontEndTest, TraceNamesEachByteOfAResetASearchAndAStrongPullupWithItsTime) {
  kelvix::VirtualClock clock;
  sim::Network network(clock);
  network.AddDS18B20(network.Line(), sim::MakeRom(0x28, 0x601));
  network.SetBusTiming(sim::BusTiming::StandardSpeed);
  sim::Ds2480bServer server(sim::WireTo(network));
  std::vector<std::string> lines;
  server.SetTrace([&lines](const std::string& line) { lines.push_back(line); });
  std::string error;
  ASSERT_TRUE(server.Open(error)) << error;
  server.Start();
  {
    Client client(server.Path());
    client.Write({0xC1, 0x3F});  // timing byte; strong pull-up until ended
    ASSERT_EQ(client.Read(1, 1.0), Bytes{0x3E});
    client.Write(SearchPacket());
    ASSERT_EQ(client.Read(18, 1.0).size(), 18u);
    client.Write({0xC5, 0xE1, 0xCC, 0xE3, 0xED, 0xF1});  // reset, Skip ROM, pull-up, end it
    ASSERT_EQ(client.Read(3, 1.0), (Bytes{0xCD, 0xCC, 0xEC}));
  }
  server.Stop();
  auto find = [&lines](const std::string& pattern) {
    const std::regex re(pattern);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (std::regex_search(lines[i], re)) return static_cast<int>(i);
    ADD_FAILURE() << "no trace line matches " << pattern;
    return -1;
  };
  const std::string time = R"(^ *[0-9]+\.[0-9]{3} ms  )";
  const int timing = find(time + "host > C1  timing byte");
  const int reset = find(time + "host > C5  1-Wire reset, flexible speed");
  const int presence = find(time + "chip < CD  presence");
  find(time + "host > B5  search accelerator on");
  const int search = find(time + "host > 00  search: 4 ROM bits");
  find(time + "chip < [0-9A-F]{2}  ROM bits taken [01]{4}, discrepancies [01]{4}");
  const int pullup = find(time + "host > ED  5 V strong pull-up, until terminated");
  const int ended = find(time + "chip < EC  pulse ended");
  EXPECT_LT(timing, reset);
  EXPECT_GT(presence, reset) << "lines in the order the bytes were complete";
  EXPECT_LT(search, pullup);
  EXPECT_GT(ended, pullup);
  // Times run forward: the reset's answer is out a reset and a byte time after it came in.
  auto ms = [&lines](int i) { return std::stod(lines[static_cast<std::size_t>(i)]); };
  if (reset >= 0 && presence >= 0) {
    EXPECT_GE(ms(presence) - ms(reset), 0.960 + 10000.0 / 9600 - 1e-3);
  }
}

}  // namespace
