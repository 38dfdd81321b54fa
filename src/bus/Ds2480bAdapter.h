#pragma once
// The twelve adapter calls answered by a DS2480B serial line driver (DS9097U-class and
// USB-serial adapters built on it).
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

#include "bus/Adapter.h"
#include "bus/Ds2480bLine.h"

namespace kelvix {

// Result values beyond the contract's 1 / 0 (the driver API's own codes).
constexpr std::int16_t kErrPortNotInitialized = -1;
constexpr std::int16_t kErrNoSuchFunction = -3;
constexpr std::int16_t kErrReadWrite = -4;   // the line is shorted
constexpr std::int16_t kErrNoDevice = -7;    // no presence after the reset
constexpr std::int16_t kErrComFailure = -12; // the adapter did not answer, or answered garbage
constexpr std::int32_t kErrInvalidSession = -200;
constexpr std::int32_t kErrNoDriver = -201;  // the port does not exist or is not serial
// TMSetup: the adapter answers but the 1-Wire line is shorted.
constexpr std::int16_t kSetupShorted = 2;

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

class Ds2480bAdapter : public Adapter {
 public:
  explicit Ds2480bAdapter(Ds2480bOptions options, SerialLineOpener opener = OpenTerminalLine);
  ~Ds2480bAdapter() override;

  std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) override;
  std::int32_t TMExtendedStartSession(std::int16_t portNum, std::int16_t portType, void* reserved) override;
  std::int16_t TMSetup(std::int32_t handle) override;
  std::int16_t TMFirst(std::int32_t handle, std::uint8_t* stateBuffer) override;
  std::int16_t TMNext(std::int32_t handle, std::uint8_t* stateBuffer) override;
  std::int16_t TMFamilySearchSetup(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t family) override;
  std::int16_t TMRom(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t* rom) override;
  std::int16_t TMTouchByte(std::int32_t handle, std::int16_t byte) override;
  std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) override;
  std::int16_t TMOneWireLevel(std::int32_t handle, std::int16_t operation, std::int16_t levelMode,
                              std::int16_t primed) override;
  std::int16_t TMEndSession(std::int32_t handle) override;
  void ExpectTouches(std::int32_t handle, const std::uint8_t* bytes, std::int16_t count) override;

  // The last problem met, for the operator ("/dev/ttyUSB0: no answer from the adapter").
  const std::string& LastError() const { return lastError_; }
  // Search exchanges made so far (one per device found with the accelerator).
  long SearchExchanges() const { return searchExchanges_; }

 private:
  enum class Reply { Ok, Silent, Garbage };

  bool SessionOk(std::int32_t handle) const;
  bool EnsureInStep();
  bool MasterResetAndDetect();
  bool ChangeBaud(int baud);
  // Sends out and reads inCount answer bytes, looking for them as the work says they can come.
  Reply Exchange(const std::vector<std::uint8_t>& out, std::uint8_t* in, std::size_t inCount,
                 Ds2480bWork work = {});
  void ToCommandMode(std::vector<std::uint8_t>& out);
  void ToDataMode(std::vector<std::uint8_t>& out);
  static void AppendData(std::vector<std::uint8_t>& out, std::uint8_t byte);
  std::int16_t EndPulse();
  std::int16_t TouchBytePowered(std::uint8_t byte);
  std::int16_t SearchPass(std::uint8_t* state);
  void ForgetTouchesAhead();
  void Fail(const std::string& what);
  void Note(const std::string& problem);

  Ds2480bOptions options_;
  SerialLineOpener opener_;
  std::unique_ptr<SerialLine> line_;
  std::int32_t handle_ = 0;
  int lineBaud_ = 9600;
  bool inStep_ = false;          // the chip is known to be in command or data mode as tracked
  bool dataMode_ = false;
  bool pullupArmed_ = false;     // strong pull-up after the next byte
  bool pullupActive_ = false;    // a pull-up of infinite duration is on; ends with a pulse response
  long searchExchanges_ = 0;
  // Announced touches not sent yet, and touches sent ahead whose answers wait for their
  // calls (from aheadNext_ on).
  std::vector<std::uint8_t> expected_;
  struct TouchAhead {
    std::uint8_t sent;
    std::uint8_t answer;
  };
  std::vector<TouchAhead> ahead_;
  std::size_t aheadNext_ = 0;
  std::chrono::steady_clock::time_point nextRecovery_{};  // no new attempt before this
  std::string lastError_;
};

}  // namespace kelvix
