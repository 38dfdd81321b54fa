#pragma once
// The serial line edge under the DS2480B adapter: a raw 8N1 port with bounded reads.
// The program uses a POSIX terminal device; tests may put anything that moves bytes
// behind the same calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvix {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Writes all n bytes; false when the line refused them.
  virtual bool Write(const std::uint8_t* data, std::size_t n) = 0;
  // Reads up to n bytes, waiting at most timeoutSeconds for all of them. Returns the
  // count read (fewer on timeout), or -1 when the line failed (device gone).
  virtual int Read(std::uint8_t* data, std::size_t n, double timeoutSeconds) = 0;
  // Reads as Read does, for a caller that knows the last of the n bytes cannot be in
  // sooner than notBeforeSeconds from now, nor any byte after the first sooner than
  // spacingSeconds after the one before. Once the first byte is in and more are coming,
  // the line may sleep until the rest can be there before it looks again, so that an
  // answer sent byte by byte is taken in a few pieces, not a wake-up a byte. The
  // deadline is Read's.
  virtual int ReadAnswer(std::uint8_t* data, std::size_t n, double notBeforeSeconds, double spacingSeconds,
                         double timeoutSeconds) {
    (void)notBeforeSeconds;
    (void)spacingSeconds;
    return Read(data, n, timeoutSeconds);
  }
  // Changes the host side's line rate; false for a rate the line cannot take.
  virtual bool SetBaud(int baud) = 0;
  // Holds the line in the break condition briefly (the DS2480B's master reset). Lines
  // that cannot send a break simply return.
  virtual void SendBreak() = 0;
  // Drops whatever was received and not read yet.
  virtual void DiscardInput() = 0;
  // Waits until every written byte has left the host.
  virtual void Drain() = 0;
};

// Why a port could not be opened.
enum class LineOpenError { None, Missing, Busy, NotSerial, Other };

// Opens a terminal device for exclusive use, raw 8N1 at the given rate, no flow control.
// On failure returns nullptr and sets error and message (with the path and the reason).
std::unique_ptr<SerialLine> OpenTerminalLine(const std::string& path, int baud, LineOpenError& error,
                                             std::string& message);

}  // namespace kelvix
