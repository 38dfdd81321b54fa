// The program's bus work through the DS2480B adapter and the serial front end of the
// simulated network, over a real pseudo-terminal, at the chip's slowest and fastest line
// rates, and the same work on the built-in simulated adapter (rate 0 below), whose bus
// time comes from a simpler per-byte model of a DS2480B at 9600 baud.
//
// The front end runs the chip model in virtual time: every serial byte and 1-Wire slot
// takes its time as on the real chip (answers overlapping the next commands), and that
// time passes on the simulation's clock, so a cycle of seconds runs in milliseconds.
//
// Counters: bus_ms = simulated time of the work without the program's own waits;
// wait_ms = the program's own waits (the conversion wait of a regular cycle);
// cpu_ms = host CPU of the whole process (program, pseudo-terminal, front end);
// program_cpu_ms = host CPU of the program's thread alone (core, adapter, its system
// calls); program_wakeups = the times the program's thread slept and was woken (a wait
// for an answer not yet in); sleep_only_cpu_share_pct (real-time rows) = what this
// machine charges a thread that does nothing but sleep and wake as often as the program
// did over the same time, a share of the bus time: the part of program_cpu_share_pct that
// no program waiting on a serial line can avoid here; search_per_device = search exchanges per device found. Wall time per iteration
// is the benchmark's own Time column.
//
// floor_ms: the same serial bytes, replayed into the chip model with one write per
// exchange: an exchange is what one adapter call sends (a block, a search, the end of a
// pulse, a touch whose answer the program must see before it goes on) together with the
// touches that follow it unconditionally. Nothing can send that traffic in fewer round
// trips; floor_ratio = bus_ms / floor_ms. streamed_ms: every byte in one write, as if no
// answer were ever waited for (not reachable: the program decides on answers).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CpuTime.h"
#include "ProgramOnBench.h"
#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "sensors/PubRead.h"
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "tree/TreeWork.h"
#include "ui/FMain.h"

namespace {

using namespace kelvix;
using namespace kelvix::bench;

// The serial writes of the work, grouped into the exchanges they belong to.
struct Recording {
  bool on = false;
  bool newGroup = true;
  std::vector<std::vector<std::uint8_t>> groups;
  void Write(const std::uint8_t* data, std::size_t n) {
    if (!on) return;
    if (newGroup || groups.empty()) groups.emplace_back();
    newGroup = false;
    groups.back().insert(groups.back().end(), data, data + n);
  }
};

class RecordingLine : public SerialLine {
 public:
  RecordingLine(std::unique_ptr<SerialLine> inner, Recording& rec) : inner_(std::move(inner)), rec_(rec) {}
  bool Write(const std::uint8_t* data, std::size_t n) override {
    rec_.Write(data, n);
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
  Recording& rec_;
};

// Marks where an exchange begins: at every call that moves bytes, except the touches a
// caller announced, which belong to the exchange before them.
class ExchangeMarks : public Adapter {
 public:
  ExchangeMarks(Adapter& inner, Recording& rec) : in_(inner), rec_(rec) {}
  std::int16_t TMReadDefaultPort(std::int16_t& n, std::int16_t& t) override { return in_.TMReadDefaultPort(n, t); }
  std::int32_t TMExtendedStartSession(std::int16_t n, std::int16_t t, void* r) override {
    return Mark(), in_.TMExtendedStartSession(n, t, r);
  }
  std::int16_t TMSetup(std::int32_t h) override { return Mark(), in_.TMSetup(h); }
  std::int16_t TMFirst(std::int32_t h, std::uint8_t* s) override { return Mark(), in_.TMFirst(h, s); }
  std::int16_t TMNext(std::int32_t h, std::uint8_t* s) override { return Mark(), in_.TMNext(h, s); }
  std::int16_t TMFamilySearchSetup(std::int32_t h, std::uint8_t* s, std::int16_t f) override {
    return in_.TMFamilySearchSetup(h, s, f);
  }
  std::int16_t TMRom(std::int32_t h, std::uint8_t* s, std::int16_t* r) override { return in_.TMRom(h, s, r); }
  std::int16_t TMTouchByte(std::int32_t h, std::int16_t b) override {
    if (announced_ > 0) {
      --announced_;
    } else {
      Mark();
    }
    return in_.TMTouchByte(h, b);
  }
  std::int16_t TMBlockIO(std::int32_t h, std::uint8_t* b, std::int16_t n) override {
    const int announced = announced_;
    Mark();
    announced_ = announced;
    return in_.TMBlockIO(h, b, n);
  }
  std::int16_t TMCRC(std::int16_t n, const std::uint8_t* d, std::uint16_t seed, std::int16_t t) override {
    return in_.TMCRC(n, d, seed, t);
  }
  std::int16_t TMOneWireLevel(std::int32_t h, std::int16_t o, std::int16_t m, std::int16_t p) override {
    return Mark(), in_.TMOneWireLevel(h, o, m, p);
  }
  std::int16_t TMEndSession(std::int32_t h) override { return Mark(), in_.TMEndSession(h); }
  void ExpectTouches(std::int32_t h, const std::uint8_t* b, std::int16_t n) override {
    announced_ = n;
    in_.ExpectTouches(h, b, n);
  }

 private:
  void Mark() {
    rec_.newGroup = true;
    announced_ = 0;
  }
  Adapter& in_;
  Recording& rec_;
  int announced_ = 0;
};

// A network behind the serial front end at this rate (0: the built-in adapter), the
// adapter installed for the core.
struct Bench {
  using MakeNetwork = std::unique_ptr<sim::Network> (*)(Clock&);
  explicit Bench(int baud, MakeNetwork make = nullptr, sim::Pacing pacing = sim::Pacing::Virtual)
      : network(make ? make(clock) : std::make_unique<sim::Network>(clock)), program(clock) {
    if (baud == 0) {
      network->SetBusTiming(sim::BusTiming::Ds2480b9600);
      adapter = std::make_unique<sim::SimAdapter>(*network);
    } else {
      network->SetBusTiming(sim::BusTiming::StandardSpeed);
      server = std::make_unique<sim::Ds2480bServer>(sim::WireTo(*network), 9600, pacing);
      std::string error;
      if (!server->Open(error)) std::abort();
      server->Start();
      Ds2480bOptions options;
      options.path = server->Path();
      options.baud = baud;
      options.report = [this](const std::string& problem) {
        ++problems;
        if (std::getenv("KELVIX_BENCH_PROBLEMS")) std::fprintf(stderr, "adapter: %s\n", problem.c_str());
      };
      adapter = std::make_unique<Ds2480bAdapter>(
          options, [this](const std::string& path, int rate, LineOpenError& e, std::string& m) -> std::unique_ptr<SerialLine> {
            auto line = OpenTerminalLine(path, rate, e, m);
            if (!line) return nullptr;
            return std::make_unique<RecordingLine>(std::move(line), recording);
          });
      marks = std::make_unique<ExchangeMarks>(*adapter, recording);
    }
    program.SleepForReal(baud != 0 && pacing == sim::Pacing::RealTime);
    InstallClock(&program);
    InstallAdapter(marks ? static_cast<Adapter*>(marks.get()) : adapter.get());
    UseBenchDataFolder("kelvix-bench-ds2480b");
  }
  ~Bench() {
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    adapter.reset();
    server.reset();
  }
  void Discover() { DiscoverAfresh(); }

  // The recorded exchanges replayed into the front end's chip, each group in one write
  // (all of them in one when streamed), on the network's clock: the seconds they take.
  double Replay(bool streamed) {
    auto lock = server->Lock();
    auto& chip = server->chip();
    const double before = clock.slept();
    std::vector<sim::ChipAnswer> out;
    double sentAt = chip.Now();
    for (const auto& group : recording.groups) {
      if (!streamed) sentAt = chip.Now();
      out.clear();
      for (const std::uint8_t b : group) chip.Receive(b, sentAt, out);
      if (!streamed && !out.empty()) chip.WaitUntil(out.back().due);
      if (streamed && !out.empty()) sentAt = chip.ReceivedAt();
    }
    if (!out.empty()) chip.WaitUntil(out.back().due);
    return clock.slept() - before;
  }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  std::unique_ptr<sim::Network> network;
  ProgramClock program;
  std::unique_ptr<sim::Ds2480bServer> server;
  std::unique_ptr<Adapter> adapter;
  Recording recording;
  std::unique_ptr<ExchangeMarks> marks;
  long problems = 0;  // problems the adapter reported (a cycle that had none is clean)
};

// Runs the work once per iteration and reports its times.
template <typename Work, typename Check>
void Measure(benchmark::State& state, Bench& bench, Work work, Check check, bool floorToo = false) {
  double simulated = 0, waited = 0, cpu = 0, programCpu = 0;
  long wakeUps = 0;
  for (auto _ : state) {
    const double simBefore = bench.clock.slept(), waitBefore = bench.program.slept();
    const double cpuBefore = bench::ProcessCpuSeconds(), threadBefore = bench::ThreadCpuSeconds();
    const long wakeUpsBefore = bench::ThreadWakeUps();
    work();
    wakeUps += bench::ThreadWakeUps() - wakeUpsBefore;
    programCpu += bench::ThreadCpuSeconds() - threadBefore;
    cpu += bench::ProcessCpuSeconds() - cpuBefore;
    simulated += bench.clock.slept() - simBefore;
    waited += bench.program.slept() - waitBefore;
    if (!check()) state.SkipWithError("the work did not reach every device");
  }
  const double n = static_cast<double>(state.iterations());
  if (bench.server && floorToo) {
    // One more run of the work, recorded, then its bytes replayed at the floor.
    bench.recording.groups.clear();
    bench.recording.on = true;
    work();
    bench.recording.on = false;
    const double floor = bench.Replay(false);
    const double streamed = bench.Replay(true);
    state.counters["floor_ms"] = benchmark::Counter(floor * 1000.0);
    state.counters["floor_ratio"] = benchmark::Counter((simulated - waited) / n / floor);
    state.counters["streamed_ms"] = benchmark::Counter(streamed * 1000.0);
  }
  state.counters["bus_ms"] = benchmark::Counter((simulated - waited) * 1000.0 / n);
  state.counters["wait_ms"] = benchmark::Counter(waited * 1000.0 / n);
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / n);
  state.counters["program_cpu_ms"] = benchmark::Counter(programCpu * 1000.0 / n);
  state.counters["program_wakeups"] = benchmark::Counter(static_cast<double>(wakeUps) / n);
  if (bench.server) state.counters["adapter_problems"] = benchmark::Counter(static_cast<double>(bench.problems));
}

void BM_Ds2480bDiscoveryDemoNetwork(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), sim::MakeDemoNetwork);
  const int devices = bench.network->DeviceCount();
  Measure(state, bench, [&] { bench.Discover(); }, [&] { return MinMod.AllCount == devices; });
}
BENCHMARK(BM_Ds2480bDiscoveryDemoNetwork)->Arg(0)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond);

void BM_Ds2480bDiscovery20BehindTwoCouplers(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  auto& net = *bench.network;
  std::uint64_t serial = 0x100;
  for (int c = 0; c < 2; ++c) {
    const auto coupler = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x10 + c));
    for (int i = 0; i < 5; ++i) net.AddDS18B20(net.MainOf(coupler), sim::MakeRom(0x28, ++serial));
    for (int i = 0; i < 5; ++i) net.AddDS18B20(net.AuxOf(coupler), sim::MakeRom(0x28, ++serial));
  }
  long exchanges = 0;
  auto* serialAdapter = dynamic_cast<Ds2480bAdapter*>(bench.adapter.get());
  Measure(
      state, bench,
      [&] {
        const long before = serialAdapter ? serialAdapter->SearchExchanges() : 0;
        bench.Discover();
        if (serialAdapter) exchanges += serialAdapter->SearchExchanges() - before;
      },
      [] { return MinMod.AllCount == 22; });
  if (serialAdapter)
    state.counters["search_per_discovery"] = benchmark::Counter(static_cast<double>(exchanges) / state.iterations());
}
BENCHMARK(BM_Ds2480bDiscovery20BehindTwoCouplers)->Arg(0)->Arg(9600)->Arg(115200)->Unit(benchmark::kMillisecond);

// Ten DS18B20 on the line (a hundred for the second), group (1) or single (0) method.
void LineCycle(benchmark::State& state, int sensors, sim::Pacing pacing = sim::Pacing::Virtual) {
  Bench bench(static_cast<int>(state.range(0)), nullptr, pacing);
  auto& net = *bench.network;
  for (int i = 0; i < sensors; ++i) {
    const auto d = net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x200 + i));
    net.SetTemperature(d, 20.0 + (i % 10) * 0.0625);
  }
  FillRegularList(static_cast<int>(state.range(1)));
  Measure(state, bench, [] { PollRegularSensors(); }, [sensors] { return EveryRowRead(sensors); },
          pacing == sim::Pacing::Virtual);
  const double busMs = state.counters["bus_ms"].value;
  state.counters["program_cpu_share_pct"] = benchmark::Counter(state.counters["program_cpu_ms"].value / busMs * 100.0);
  if (pacing == sim::Pacing::RealTime) {
    // As many sleeps as the program woke from, evenly over one cycle's bus time.
    const long sleeps = std::max(1L, std::lround(state.counters["program_wakeups"].value));
    const auto each = std::chrono::duration<double, std::milli>(busMs / static_cast<double>(sleeps));
    const double before = bench::ThreadCpuSeconds();
    for (long i = 0; i < sleeps; ++i) std::this_thread::sleep_for(each);
    state.counters["sleep_only_cpu_share_pct"] =
        benchmark::Counter((bench::ThreadCpuSeconds() - before) * 1000.0 / busMs * 100.0);
  }
}
void BM_Ds2480bCycle10(benchmark::State& state) { LineCycle(state, 10); }
BENCHMARK(BM_Ds2480bCycle10)
    ->ArgNames({"baud", "group"})
    ->Args({0, 1})
    ->Args({9600, 1})
    ->Args({115200, 1})
    ->Args({9600, 0})
    ->Args({115200, 0})
    ->Unit(benchmark::kMillisecond);
void BM_Ds2480bCycle100(benchmark::State& state) { LineCycle(state, 100); }
BENCHMARK(BM_Ds2480bCycle100)
    ->ArgNames({"baud", "group"})
    ->Args({9600, 1})
    ->Args({115200, 1})
    ->Unit(benchmark::kMillisecond);

// The same ten, and a hundred, on a front end that keeps the host's time as kelvix-sim
// does for a client: each answer leaves when its stop bit would be out, so the program
// meets its answers one by one as on a real serial line, not all at once, and its own
// waits take their time. The bus time is the host's.
// The group cycle at both line rates, the bus time the host's.
void RealTimeRows(benchmark::internal::Benchmark* b) {
  b->ArgNames({"baud", "group"})->Args({9600, 1})->Args({115200, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void BM_Ds2480bCycle10RealTime(benchmark::State& state) { LineCycle(state, 10, sim::Pacing::RealTime); }
BENCHMARK(BM_Ds2480bCycle10RealTime)->Apply(RealTimeRows);
void BM_Ds2480bCycle100RealTime(benchmark::State& state) { LineCycle(state, 100, sim::Pacing::RealTime); }
BENCHMARK(BM_Ds2480bCycle100RealTime)->Apply(RealTimeRows);

// The regular cycle of the regular_cycle benchmark: two couplers, ten thermometers on each
// Main branch, five battery monitors on the Aux branches; single (0) or group (1) method.
void BM_Ds2480bRegularCycle25(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)));
  auto& net = *bench.network;
  for (int c = 0; c < 2; ++c) {
    const auto coupler = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x100 + c));
    for (int i = 0; i < 10; ++i) {
      const auto d = net.AddDS18B20(net.MainOf(coupler), sim::MakeRom(0x28, 0x200 + 10 * c + i));
      net.SetTemperature(d, 20.0 + i * 0.0625);
    }
    for (int i = 0; i < (c == 0 ? 3 : 2); ++i) {
      const auto d = net.AddDS2438(net.AuxOf(coupler), sim::MakeRom(0x26, 0x300 + 10 * c + i));
      net.SetTemperature(d, 25.5);
      net.SetVoltages(d, 4.98, 2.3);
    }
  }
  FillRegularList(static_cast<int>(state.range(1)));
  Measure(state, bench, [] { PollRegularSensors(); }, [] { return EveryRowRead(25); }, true);
  state.counters["program_cpu_share_pct"] =
      benchmark::Counter(state.counters["program_cpu_ms"].value / state.counters["bus_ms"].value * 100.0);
}
BENCHMARK(BM_Ds2480bRegularCycle25)
    ->ArgNames({"baud", "group"})
    ->Args({0, 0})
    ->Args({9600, 0})
    ->Args({115200, 0})
    ->Args({0, 1})
    ->Args({9600, 1})
    ->Args({115200, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
