// kelvix-sim: the simulated 1-Wire network for programs outside Kelvix.
//
//   kelvix-sim serve-ds2480b [--network FILE] [--baud N] [--trace]
//   kelvix-sim --help | --version
//
// Opens a pseudo-terminal, prints its path on the first line of standard output and
// answers there as a DS2480B line driver on the simulated network (the built-in demo
// network, or the one described in FILE) until interrupted, each answer byte at the time
// the chip would have it out. --trace prints every byte both ways on standard error.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "Version.h"
#include "bus/Clock.h"
#include "adapters/ds2480b/Ds2480bCodes.h"
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnSignal(int) { stopRequested = true; }

// On request (--help) to standard output; after a bad command line to the error output.
int Usage(std::FILE* out = stderr, int status = 2) {
  std::fprintf(out,
               "usage: kelvix-sim serve-ds2480b [--network FILE] [--baud N] [--trace]\n"
               "       kelvix-sim --help | --version\n"
               "  --network FILE  the network description (JSON); default: the demo network\n"
               "  --baud N        the chip's line rate after power-on: 9600 (default), 19200,\n"
               "                  57600 or 115200; clients change it with the chip's own command\n"
               "  --trace         every byte both ways on standard error, with its time on the\n"
               "                  chip's line and the chip command or 1-Wire exchange it was\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return Usage(stdout, 0);
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("kelvix-sim %s\n", kelvix::kVersion);
    return 0;
  }
  if (argc < 2 || std::string(argv[1]) != "serve-ds2480b") return Usage();
  std::string networkFile;
  int baud = 9600;
  bool trace = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--network" && i + 1 < argc) {
      networkFile = argv[++i];
    } else if (arg == "--baud" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || kelvix::ds2480b::BaudCode(static_cast<int>(value)) < 0) {
        std::fprintf(stderr, "kelvix-sim: --baud takes 9600, 19200, 57600 or 115200, not \"%s\"\n", argv[i]);
        return 2;
      }
      baud = static_cast<int>(value);
    } else if (arg == "--trace") {
      trace = true;
    } else {
      return Usage();
    }
  }

  // The network's clock starts at the local time and is moved on by the chip alone: it
  // follows the host's clock from byte to byte and runs ahead by what the chip has still
  // to send, so conversions and pulses take their real time.
  kelvix::RealClock realClock;
  kelvix::VirtualClock clock(realClock.Now());
  kelvix::InstallClock(&clock);
  std::unique_ptr<sim::Network> network;
  try {
    network = networkFile.empty() ? sim::MakeDemoNetwork(clock) : sim::LoadNetworkFile(networkFile, clock);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvix-sim: %s\n", e.what());
    return 1;
  }
  // The chip charges the serial line itself; the network charges only the 1-Wire slots.
  network->SetBusTiming(sim::BusTiming::StandardSpeed);

  sim::Ds2480bServer server(sim::WireTo(*network), baud, sim::Pacing::RealTime);
  if (trace) server.SetTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  std::string error;
  if (!server.Open(error)) {
    std::fprintf(stderr, "kelvix-sim: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("%s\n", server.Path().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "kelvix-sim: DS2480B on %s, %d devices, %d baud after power-on; Ctrl+C ends\n",
               server.Path().c_str(), network->DeviceCount(), baud);
  server.Serve(stopRequested);
  std::fprintf(stderr, "kelvix-sim: stopped after %ld bytes from the host\n", server.BytesReceived());
  return 0;
}
