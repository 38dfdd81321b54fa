#pragma once
// The serial front end of the simulation: a pseudo-terminal whose far end answers as a
// DS2480B line driver. Any program written for a DS2480B adapter can open the printed
// path and work on the simulated line.
//
// A pseudo-terminal carries neither line speed nor BREAK. The chip model therefore
// keeps its own line rate (the one its baud-rate command chose) for the serial timing,
// and a client closing the terminal counts as the adapter losing its power: the next
// client finds the chip freshly reset, waiting for its timing byte.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/ds2480b/Ds2480bChip.h"

namespace sim {

class Ds2480bServer {
 public:
  explicit Ds2480bServer(ChipWire wire, int powerOnBaud = 9600);
  ~Ds2480bServer();
  Ds2480bServer(const Ds2480bServer&) = delete;
  Ds2480bServer& operator=(const Ds2480bServer&) = delete;

  // Creates the pseudo-terminal. false with a message when the system refuses one.
  bool Open(std::string& error);
  // The terminal's path for clients, e.g. /dev/pts/3 (empty before Open).
  const std::string& Path() const { return path_; }

  // Answers the client until stop becomes true (checked at least every 50 ms).
  void Serve(const std::atomic<bool>& stop);
  // Serves on a thread of its own until Stop() or destruction.
  void Start();
  void Stop();

  // Held while the chip works on a batch of bytes; hold it to change the network or
  // the chip from another thread between exchanges.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  // An adapter gone quiet: every byte is swallowed and nothing answers.
  void SetSilent(bool silent) { silent_ = silent; }
  // A device that is no DS2480B: every answer is garbled.
  void SetGarbage(bool garbage) { garbage_ = garbage; }

  Ds2480bChip& chip() { return chip_; }
  long BytesReceived() const { return bytesIn_; }

 private:
  void Handle(const std::uint8_t* data, std::size_t n);
  void WriteAll(const std::uint8_t* data, std::size_t n);

  ChipWire wire_;
  Ds2480bChip chip_;
  int master_ = -1;
  std::string path_;
  std::mutex mutex_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> garbage_{false};
  std::atomic<bool> stop_{false};
  std::atomic<long> bytesIn_{0};
  std::thread thread_;
};

}  // namespace sim
