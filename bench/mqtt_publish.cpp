// Publishing to an MQTT broker, beside the polling.
// BM_PublishCycleLoopback: one regular cycle's 100 values (25 DS2438, four values each)
//   published to a mosquitto broker on loopback, waited for until the network thread has
//   handed them all to the client library. Counters: call_us = the feed call on the polling
//   thread; cpu_ms = CPU per cycle of the polling thread's call and the network thread
//   together; the broker's own CPU is not counted.
// BM_TickBrokerUnreachable: a 50 ms tick that runs the regular cycle over those 25 DS2438
//   (virtual time, simulated DS2480B bus), with the publisher fed and the broker refusing
//   every connection (arg 1), or with no publisher (arg 0). Counters: tick_cpu_ms = host CPU
//   of the tick; publish_us = time of the feed call within it; bus_ms = simulated bus time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "CpuTime.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "feed/ReadingsFeed.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "mqtt/Publisher.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

extern char** environ;

namespace {

using namespace kelvix;
constexpr int kMonitors = 25;

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

template <typename Cond>
bool WaitUntil(Cond cond, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

FedReadings Cycle(int n) {
  FedReadings readings;
  for (int i = 0; i < kMonitors; ++i) {
    FedRow row;
    char rom[17];
    std::snprintf(rom, sizeof rom, "26%012X%02X", 0x1000 + i, 0x5A);
    row.rom = rom;
    row.name = "Battery " + std::to_string(i);
    row.values = {std::to_string(20 + n % 10) + ".25", "4.98", "2." + std::to_string(n % 100), "0.2441", "", ""};
    readings.rows.push_back(row);
  }
  return readings;
}

void BM_PublishCycleLoopback(benchmark::State& state) {
  const std::string program = "/usr/sbin/mosquitto";
  if (::access(program.c_str(), X_OK) != 0) {
    state.SkipWithError("mosquitto is not installed");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("kelvix-bench-mqtt-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const int port = FreePort();
  std::ofstream((dir / "m.conf").string()) << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                           << (::geteuid() == 0 ? "user root\n" : "") << "log_dest none\n";
  const std::string conf = (dir / "m.conf").string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), nullptr};
  pid_t pid = -1;
  ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (!WaitUntil([&] { return Accepts(port); }, 5.0)) state.SkipWithError("mosquitto did not start");
  {
    mqtt::Publisher publisher(nullptr);
    mqtt::MqttOptions options;
    options.url = "mqtt://127.0.0.1:" + std::to_string(port);
    std::string error;
    if (!publisher.Start(options, error)) state.SkipWithError(error.c_str());
    WaitUntil([&] { return publisher.Connected(); }, 5.0);
    publisher.Publish(Cycle(0));  // the discovery configs go once
    WaitUntil([&] { return publisher.PendingCount() == 0; }, 5.0);
    double call = 0, cpu = 0;
    int n = 1;
    for (auto _ : state) {
      const FedReadings readings = Cycle(n++);
      const double processBefore = bench::ProcessCpuSeconds();
      const double threadBefore = bench::ThreadCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      publisher.Publish(readings);
      call += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double callCpu = bench::ThreadCpuSeconds() - threadBefore;
      WaitUntil([&] { return publisher.PendingCount() == 0; }, 5.0);
      // The network thread's share is the process's less this thread's (whose waiting here
      // is the benchmark's, not the program's); the call itself is the polling's share.
      const double threadAll = bench::ThreadCpuSeconds() - threadBefore;
      cpu += (bench::ProcessCpuSeconds() - processBefore) - threadAll + callCpu;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["call_us"] = call * 1e6 / iterations;
    state.counters["cpu_ms"] = cpu * 1e3 / iterations;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PublishCycleLoopback)->Unit(benchmark::kMicrosecond);

void BM_TickBrokerUnreachable(benchmark::State& state) {
  const bool withPublisher = state.range(0) != 0;
  const auto dir = std::filesystem::temp_directory_path() / ("kelvix-bench-tick-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  SetDataFolder(dir.string());
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  InstallClock(&clock);
  ResetSharedState();
  sim::Network network(clock);
  network.SetBusTiming(sim::BusTiming::Ds2480b9600);
  sim::SimAdapter adapter(network);
  InstallAdapter(&adapter);
  for (int i = 0; i < kMonitors; ++i) {
    const auto d = network.AddDS2438(network.Line(), sim::MakeRom(0x26, 0x400 + i));
    network.SetTemperature(d, 25.5);
    network.SetVoltages(d, 4.98, 2.3);
  }
  SetStartUpDefaults();
  OpenSessionAndDiscover();
  BuildTreeView();
  FillRegularFromTree();
  if (MinMod.RegularCount != kMonitors) state.SkipWithError("the regular list does not hold the monitors");
  FMain.Text1.Text = "750";
  FMain.Text2.Text = "0";  // a regular cycle in every tick
  FMain.Timer1.Enabled = true;

  std::unique_ptr<mqtt::Publisher> publisher;
  double publish = 0;
  int listener = 0;
  if (withPublisher) {
    publisher = std::make_unique<mqtt::Publisher>(nullptr);
    mqtt::MqttOptions options;
    options.url = "mqtt://127.0.0.1:" + std::to_string(FreePort());  // nothing listens there
    std::string error;
    if (!publisher->Start(options, error)) state.SkipWithError(error.c_str());
    listener = AddReadingsListener([&](const FedReadings& readings) {
      const auto start = std::chrono::steady_clock::now();
      publisher->Publish(readings);
      publish += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  double cpu = 0, bus = 0;
  for (auto _ : state) {
    clock.Advance(0.050);  // the timer's period
    const double cpuBefore = bench::ThreadCpuSeconds();
    const double busBefore = network.BusTimeSeconds();
    Timer1_Timer();
    cpu += bench::ThreadCpuSeconds() - cpuBefore;
    bus += network.BusTimeSeconds() - busBefore;
  }
  if (MinMod.RegularTable[5][0].empty() || MinMod.RegularTable[5][0] == "Err") state.SkipWithError("not read");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["tick_cpu_ms"] = cpu * 1e3 / iterations;
  state.counters["publish_us"] = publish * 1e6 / iterations;
  state.counters["bus_ms"] = bus * 1e3 / iterations;
  if (listener) RemoveReadingsListener(listener);
  publisher.reset();
  InstallAdapter(nullptr);
  InstallClock(nullptr);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TickBrokerUnreachable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
