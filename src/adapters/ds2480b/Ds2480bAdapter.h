#pragma once
// A DS2480B serial line driver (DS9097U-class and USB-serial adapters built on it) as a
// bus master: its primitives over the serial line; the twelve calls are BusMaster's.
//
// The session opens the port; TMSetup gives the chip its master reset and timing byte,
// configures it for flexible speed (slew 1.37 V/us, write-1 low 10 us, sample offset
// 8 us), sets the strong pull-up to last until it is ended, moves to the requested line
// rate and checks the line with a reset. Every read of the port has a deadline, so a
// silent or unplugged adapter gives failure values, never a hang; after such a failure
// the next call first brings the chip back into step (master reset and set-up again).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/BusMaster.h"
#include "adapters/ds2480b/Ds2480bLine.h"

namespace kelvix {

struct Ds2480bOptions {
  std::string path;                    // the serial device, e.g. /dev/ttyUSB0
  int baud = 9600;                     // 9600, 19200, 57600 or 115200
  double replyTimeoutSeconds = 0.5;    // the wait for an answer, beyond its transfer time
  // After a failed attempt to bring a lost adapter back, calls fail at once for this
  // long: callers retry each exchange many times, and a wait at every retry would keep a
  // polling cycle going for minutes.
  double recoverHoldOffSeconds = 1.0;
  // Touch bytes announced by ExpectTouches go out in one write with the block before
  // them (or with the first of them) instead of a serial round trip each. The bytes on
  // the serial line and the 1-Wire line are the same either way; off only to compare.
  bool sendTouchesAhead = true;
  // Told each new problem with the port or the adapter, for the operator; may be empty.
  std::function<void(const std::string&)> report;
};

// Opens the serial line; replaceable so that tests can put a line of their own behind.
using SerialLineOpener = std::function<std::unique_ptr<SerialLine>(
    const std::string& path, int baud, LineOpenError& error, std::string& message)>;

// The chip's 1-Wire work for a packet, which its answer cannot beat: resets and time slots
// in all, the fewest slots behind each answer byte after the first, and the bytes at the
// end that bring no answer (leaving a mode). All 0: only the serial bytes count.
struct Ds2480bWork {
  int resets = 0;
  int slots = 0;
  int slotsEach = 0;
  int silentTail = 0;
};

class Ds2480bAdapter : public BusMaster {
 public:
  explicit Ds2480bAdapter(Ds2480bOptions options, SerialLineOpener opener = OpenTerminalLine);
  ~Ds2480bAdapter() override;

  // Search exchanges made so far (one per device found with the accelerator).
  long SearchExchanges() const { return searchExchanges_; }

 protected:
  std::int32_t Open() override;
  std::int16_t SetUp() override;
  void Close() override;
  bool InStep() const override { return inStep_ && line_; }
  bool Recover() override;
  std::int16_t ResetAndBlock(std::uint8_t* buffer, std::int16_t count, bool powerLast,
                             const std::vector<std::uint8_t>& ahead, std::uint8_t* aheadAnswers) override;
  std::int16_t Touch(std::uint8_t byte, bool powerAfter) override;
  std::int16_t TouchRun(const std::vector<std::uint8_t>& bytes, std::uint8_t* answers) override;
  std::int16_t PullupNow() override;
  std::int16_t EndPullup() override;
  std::int16_t SearchPass(std::uint8_t* state, SearchStart start) override;
  bool StreamsTouches() const override { return options_.sendTouchesAhead; }
  std::string Who() const override { return options_.path; }

 private:
  enum class Reply { Ok, Silent, Garbage };

  bool MasterResetAndDetect();
  bool ChangeBaud(int baud);
  // Sends out and reads inCount answer bytes, looking for them as the work says they can come.
  Reply Exchange(const std::vector<std::uint8_t>& out, std::uint8_t* in, std::size_t inCount,
                 Ds2480bWork work = {});
  void ToCommandMode(std::vector<std::uint8_t>& out);
  void ToDataMode(std::vector<std::uint8_t>& out);
  static void AppendData(std::vector<std::uint8_t>& out, std::uint8_t byte);
  // A reset answer byte: 1, or the driver code it stands for (garbled, shorted, nobody).
  std::int16_t ResetResult(std::uint8_t reply);

  Ds2480bOptions options_;
  SerialLineOpener opener_;
  std::unique_ptr<SerialLine> line_;
  int lineBaud_ = 9600;
  bool inStep_ = false;          // the chip is known to be in command or data mode as tracked
  bool dataMode_ = false;
  long searchExchanges_ = 0;
};

}  // namespace kelvix
