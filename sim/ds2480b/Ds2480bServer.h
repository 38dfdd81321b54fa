#pragma once
// The serial front end of the simulation: a pseudo-terminal whose far end answers as a
// DS2480B line driver. Any program written for a DS2480B adapter can open the printed
// path and work on the simulated line.
//
// Bytes are taken off the terminal the moment they arrive, by a reader that is always
// waiting on it. Under real-time pacing each answer byte is written when the chip would
// have it out (see Ds2480bChip), so a client sees the first answer of a long packet while
// it is still sending the rest; under virtual pacing (Kelvix's own tests and benchmarks)
// the same times are charged to the simulation's clock and the answers written at once.
//
// A pseudo-terminal carries no line speed and no BREAK (Linux drops a BREAK on it without
// a word). It does tell the far end when the client changes its line settings and when it
// flushes, and the server listens for both:
// - a client that sets its line and then sends a 1-Wire reset command at 9600 baud, with
//   nothing in between but E3, E1 or F1, is re-synchronising as after a BREAK: that byte
//   is the timing byte after a master reset and has no answer; answers still queued
//   from an earlier packet are dropped when the client sets its line, as the reset chip
//   never sends them, and those due by the time it flushes its input go with the flush;
// - a client closing the terminal counts as the adapter losing its power: the next
//   client finds the chip freshly reset, waiting for its timing byte.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ds2480b/Ds2480bChip.h"

namespace sim {

enum class Pacing {
  Virtual,  // the chip's times pass on the line's clock; answers are written at once
  RealTime  // the chip's time line follows the host's clock; each answer leaves on time
};

class Ds2480bServer {
 public:
  explicit Ds2480bServer(ChipWire wire, int powerOnBaud = 9600, Pacing pacing = Pacing::Virtual);
  ~Ds2480bServer();
  Ds2480bServer(const Ds2480bServer&) = delete;
  Ds2480bServer& operator=(const Ds2480bServer&) = delete;

  // Creates the pseudo-terminal. false with a message when the system refuses one.
  bool Open(std::string& error);
  // The terminal's path for clients, e.g. /dev/pts/3 (empty before Open).
  const std::string& Path() const { return path_; }

  // Every byte in each direction, with its time on the chip's line and what it was, one
  // line each, plus what the client did to its terminal. Set before serving.
  void SetTrace(std::function<void(const std::string&)> sink);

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
  // How often the client flushed its output: each time, bytes it had written and the
  // terminal had not yet handed over were discarded by the terminal.
  long OutputFlushes() const { return outputFlushes_; }
  // How many of the client's changes to its line settings this end has acted on. Once
  // it counts one more, no answer it dropped for that change can still reach the client.
  long LineSettingsSeen() const { return lineSettingsSeen_; }

 private:
  using Steady = std::chrono::steady_clock;

  void Handle(const std::uint8_t* data, std::size_t n, Steady::time_point arrived);
  void Status(std::uint8_t status);
  void WriteAll(const std::uint8_t* data, std::size_t n);
  void WriterLoop();
  void ClearOutgoing();
  void DropOutgoingDueBy(Steady::time_point t);
  double LineTime(Steady::time_point t) const;
  Steady::time_point SteadyTime(double lineTime) const;
  void Trace(double lineTime, const std::string& text);
  void TraceEvent(const std::string& text);

  ChipWire wire_;
  Ds2480bChip chip_;
  Pacing pacing_;
  int master_ = -1;
  std::string path_;
  std::mutex mutex_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> garbage_{false};
  std::atomic<bool> stop_{false};
  std::atomic<long> bytesIn_{0};
  std::atomic<long> outputFlushes_{0};
  std::atomic<long> lineSettingsSeen_{0};
  std::thread thread_;

  // The chip's time line against the host's clock, fixed when serving starts.
  Steady::time_point anchorSteady_{};
  double anchorLine_ = 0.0;

  // Re-synchronisation: the client changed its line settings, and its line rate then.
  bool lineChanged_ = false;
  int clientBaud_ = 0;
  int chipBaudSeen_ = 0;  // the chip's rate when the client last set its line

  // Answers waiting for their time (real-time pacing).
  struct Outgoing {
    Steady::time_point due;
    std::uint8_t byte;
  };
  std::deque<Outgoing> outgoing_;
  std::mutex outMutex_;
  // Held by the writer from taking bytes off the queue until they are on the terminal, so
  // a clearing of the queue can wait for a write already under way.
  std::mutex writeMutex_;
  std::condition_variable outReady_;
  bool writerStop_ = false;

  std::function<void(const std::string&)> trace_;
};

}  // namespace sim
