// Serving the page's data and the metrics, beside the polling.
// A monitor of 100 sensors (25 DS2438 with four values, 75 DS18B20) in the regular list.
// BM_Refresh: the polling thread's share: copying the window model into a snapshot when
//   the lists changed (arg 1), or finding that nothing did (arg 0), as each loop step does.
// BM_RenderMetrics, BM_RenderReadings: making /metrics and /api/readings from a snapshot.
// BM_ServeLoopback: whole requests over HTTP on loopback, one keep-alive client (arg 0:
//   /metrics, 1: /api/readings, 2: /); cpu_us = CPU of the whole process (server threads
//   and the client) per request.
// BM_IdlePage: an open page as a browser keeps it, while nothing else asks: /api/readings
//   every 2 s for 20 s of real time, over one client that keeps its connection open where
//   the server lets it. server_cpu_us_per_s: CPU of the server's threads (the process less
//   the client's thread) a second; server_wakeups_per_s: the times they were woken a second
//   (a count that the machine's load does not blur).
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CpuTime.h"
#include "feed/ReadingsFeed.h"
#include "form/FMainModel.h"
#include "ui/FMain.h"
#include "web/Render.h"
#include "web/Snapshot.h"
#include "web/WebServer.h"

namespace {

using namespace kelvix;

std::string Hex(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", n);
  return text;
}

// The regular list view of 100 sensors, as a cycle leaves it.
void FillList(int cycle) {
  ResetFMain();
  FMain.ListView1.Items.clear();
  for (int i = 0; i < 100; ++i) {
    std::vector<std::string> item(11);
    const bool ds2438 = i < 25;
    item[0] = (ds2438 ? "Battery " : "Room ") + std::to_string(i);
    item[2] = (ds2438 ? "26" : "28") + Hex(i) + "0A0000" + Hex(cycle % 256).substr(4);
    item[5] = std::to_string(20 + (i + cycle) % 10) + ".0625";
    if (ds2438) {
      item[6] = "4.98";
      item[7] = "2.31";
      item[8] = "2.441";
    }
    FMain.ListView1.Items.push_back(item);
  }
  FMain.ListView1.Changed();
  FMain.Label6.Caption = "";
}

void BM_Refresh(benchmark::State& state) {
  web::SnapshotMaker maker;
  FillList(0);
  int cycle = 0;
  for (auto _ : state) {
    if (state.range(0)) FMain.ListView1.Changed();
    benchmark::DoNotOptimize(maker.Make(1797120000 + cycle++, std::nullopt, 1000000));
  }
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

web::Snapshot Made() {
  FillList(1);
  web::SnapshotMaker maker;
  return *maker.Make(1797120000, true, 123456789, true);
}

void BM_RenderMetrics(benchmark::State& state) {
  const web::Snapshot s = Made();
  for (auto _ : state) benchmark::DoNotOptimize(web::MetricsText(s));
  state.counters["bytes"] = static_cast<double>(web::MetricsText(s).size());
}
BENCHMARK(BM_RenderMetrics)->Unit(benchmark::kMicrosecond);

void BM_RenderReadings(benchmark::State& state) {
  const web::Snapshot s = Made();
  for (auto _ : state) benchmark::DoNotOptimize(web::ReadingsJson(s));
  state.counters["bytes"] = static_cast<double>(web::ReadingsJson(s).size());
}
BENCHMARK(BM_RenderReadings)->Unit(benchmark::kMicrosecond);

void BM_ServeLoopback(benchmark::State& state) {
  FillList(2);
  web::WebServer server;
  web::WebOptions options;
  options.listen = "127.0.0.1:0";
  std::string error;
  if (!server.Start(options, "", nullptr, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  httplib::Client client("127.0.0.1", server.Port());
  client.set_keep_alive(true);
  const char* paths[] = {"/metrics", "/api/readings", "/"};
  const char* path = paths[state.range(0)];
  const double cpu0 = bench::ProcessCpuSeconds();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto res = client.Get(path);
    if (!res || res->status != 200) {
      state.SkipWithError("no answer");
      break;
    }
    bytes += static_cast<std::int64_t>(res->body.size());
  }
  const double cpu = bench::ProcessCpuSeconds() - cpu0;
  state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
  server.Stop();
  RemoveAllReadingsListeners();
}
BENCHMARK(BM_ServeLoopback)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Voluntary context switches of every thread of the process but the caller.
long OtherThreadsWakeUps() {
  long total = 0;
  const std::string self = std::to_string(::gettid());
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  ::closedir(dir);
  return total;
}

void BM_IdlePage(benchmark::State& state) {
  FillList(3);
  web::WebServer server;
  web::WebOptions options;
  options.listen = "127.0.0.1:0";
  std::string error;
  if (!server.Start(options, "", nullptr, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  httplib::Client client("127.0.0.1", server.Port());
  client.set_keep_alive(true);
  constexpr int kPolls = 10;
  constexpr auto kEvery = std::chrono::seconds(2);
  double seconds = 0, serverCpu = 0;
  long wakeUps = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double process0 = bench::ProcessCpuSeconds(), thread0 = bench::ThreadCpuSeconds();
    const long woken0 = OtherThreadsWakeUps();
    for (int i = 0; i < kPolls; ++i) {
      auto res = client.Get("/api/readings");
      if (!res || res->status != 200) state.SkipWithError("no answer");
      std::this_thread::sleep_until(start + (i + 1) * kEvery);
    }
    wakeUps += OtherThreadsWakeUps() - woken0;
    serverCpu += (bench::ProcessCpuSeconds() - process0) - (bench::ThreadCpuSeconds() - thread0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["server_cpu_us_per_s"] = serverCpu * 1e6 / seconds;
  state.counters["server_wakeups_per_s"] = static_cast<double>(wakeUps) / seconds;
  server.Stop();
  RemoveAllReadingsListeners();
}
BENCHMARK(BM_IdlePage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
