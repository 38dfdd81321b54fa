// The serial line over a POSIX terminal device (termios).
#include "adapters/ds2480b/Ds2480bLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelvix {
namespace {

using Steady = std::chrono::steady_clock;

// The line's VTIME: a read that waits gives up after this long without a byte.
constexpr std::chrono::milliseconds kWaitTick{100};

// How often an answer on a line that trickles is looked for from its first byte again.
constexpr long kLookAgainEvery = 16;

Steady::duration SecondsOf(double seconds) {
  return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

class TerminalLine : public SerialLine {
 public:
  TerminalLine(int fd, int waitFd) : fd_(fd), waitFd_(waitFd) {}
  ~TerminalLine() override {
    // Give back the port in the state we found it: unlocked and closed.
    if (waitFd_ >= 0) close(waitFd_);
    flock(fd_, LOCK_UN);
    close(fd_);
  }

  bool Write(const std::uint8_t* data, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, data + done, n - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  int Read(std::uint8_t* data, std::size_t n, double timeoutSeconds) override {
    return ReadAnswer(data, n, 0.0, 0.0, timeoutSeconds);
  }

  int ReadAnswer(std::uint8_t* data, std::size_t n, double notBeforeSeconds, double spacingSeconds,
                 double timeoutSeconds) override {
    const auto start = Steady::now();
    const auto deadline = start + SecondsOf(timeoutSeconds);
    auto notBefore = start + SecondsOf(notBeforeSeconds);
    const bool paced = n > 1 && notBeforeSeconds > 0.0;
    // On a line whose answers trickle in (a chip on a wire, not a model that writes each
    // answer at once) the first byte would only wake this thread once more: such a line is
    // looked at when the whole answer can be there. Every so many answers are looked for
    // from their first byte again, to see whether the line still trickles.
    const bool fromFirstByte = !paced || !trickles_ || ++pacedAnswers_ % kLookAgainEvery == 0;
    std::size_t got = 0;
    constexpr std::size_t kNotSlept = static_cast<std::size_t>(-1);
    std::size_t gotWhenSlept = kNotSlept;
    // Bytes that a wait brought; the first piece of an answer looked for from its first
    // byte tells whether the line trickles.
    const auto take = [&](ssize_t r) {
      if (paced && fromFirstByte && got == 0) trickles_ = static_cast<std::size_t>(r) < n;
      got += static_cast<std::size_t>(r);
    };
    while (got < n) {
      // Once more than one byte is missing, the rest cannot all be in before notBefore,
      // nor before one spacing a byte after the next: sleep until then, then take what has
      // come, instead of a wake-up at every byte. A sleep that brought nothing is not
      // repeated: the answer is late, and the wait below wakes at its next byte.
      if (paced && n - got > 1 && got != gotWhenSlept && (got > 0 || !fromFirstByte)) {
        const auto now = Steady::now();
        if (got > 0) {
          const double rest = static_cast<double>(n - got - 1) * spacingSeconds;
          notBefore = std::max(notBefore, now + SecondsOf(rest));
        }
        const auto until = std::min(notBefore, deadline);
        gotWhenSlept = got;
        if (now < until) {
          std::this_thread::sleep_until(until);
          const ssize_t r = ::read(fd_, data + got, n - got);
          if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
          }
          // Nothing yet (a raw line reads 0 or EAGAIN then): the poll below waits for it
          // and tells a line that went away.
          if (r < 0 && errno != EAGAIN && errno != EINTR) return -1;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() < 0) break;
      if (waitFd_ >= 0 && left >= kWaitTick) {
        // One call that waits and reads: back with what has come as soon as a byte is in,
        // or with nothing after a tenth of a second (the line's VTIME).
        const ssize_t r = ::read(waitFd_, data + got, n - got);
        if (r > 0) {
          take(r);
          continue;
        }
        if (r < 0 && errno != EINTR && errno != EAGAIN) return -1;
        if (r == 0) {
          // Nothing within the tick, or a line that hung up, which reads as nothing too:
          // a line that reports something to read and then has nothing is gone.
          pollfd p{fd_, POLLIN, 0};
          if (poll(&p, 1, 0) > 0) {
            if ((p.revents & POLLIN) == 0) return -1;
            const ssize_t more = ::read(fd_, data + got, n - got);
            if (more == 0 || (more < 0 && errno != EAGAIN && errno != EINTR)) return -1;
            if (more > 0) got += static_cast<std::size_t>(more);
          }
        }
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (ready == 0) break;
      if ((p.revents & POLLIN) == 0) return -1;  // hung up or failed, nothing to read
      const ssize_t r = ::read(fd_, data + got, n - got);
      if (r > 0) {
        take(r);
      } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      } else {
        return -1;  // end of file or an I/O error: the device went away
      }
    }
    return static_cast<int>(got);
  }

  bool SetBaud(int baud) override {
    const speed_t speed = SpeedOf(baud);
    termios t{};
    if (speed == B0 || tcgetattr(fd_, &t) != 0) return false;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd_, TCSADRAIN, &t) == 0;
  }

  void SendBreak() override {
    // A few milliseconds of break is a start bit where the stop bit belongs at any rate
    // the chip knows; the standard call's quarter second would only waste time.
    if (ioctl(fd_, TIOCSBRK) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ioctl(fd_, TIOCCBRK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  void DiscardInput() override { tcflush(fd_, TCIFLUSH); }
  void Drain() override { tcdrain(fd_); }

 private:
  int fd_;
  int waitFd_;  // the same terminal opened again without O_NONBLOCK, for reads that wait; -1 if none
  bool trickles_ = false;  // the last answer looked for from its first byte came in pieces
  long pacedAnswers_ = 0;
};

}  // namespace

std::unique_ptr<SerialLine> OpenTerminalLine(const std::string& path, int baud, LineOpenError& error,
                                             std::string& message) {
  error = LineOpenError::None;
  message.clear();
  const speed_t speed = SpeedOf(baud);
  if (speed == B0) {
    error = LineOpenError::Other;
    message = path + ": unsupported line rate " + std::to_string(baud);
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    error = (e == ENOENT || e == ENODEV || e == ENXIO) ? LineOpenError::Missing
            : (e == EBUSY)                            ? LineOpenError::Busy
                                                      : LineOpenError::Other;
    message = path + ": " + std::strerror(e);
    return nullptr;
  }
  // Another program holding the port would interleave its bytes with ours.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    error = LineOpenError::Busy;
    message = path + ": in use by another program";
    return nullptr;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    const int e = errno;
    flock(fd, LOCK_UN);
    close(fd);
    error = LineOpenError::NotSerial;
    message = path + ": not a serial port (" + std::strerror(e) + ")";
    return nullptr;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;  // tenths of a second: kWaitTick
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    const int e = errno;
    flock(fd, LOCK_UN);
    close(fd);
    error = LineOpenError::Other;
    message = path + ": cannot set line parameters (" + std::strerror(e) + ")";
    return nullptr;
  }
  // The adapter draws its power from the modem lines: raise DTR and RTS.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  tcflush(fd, TCIOFLUSH);
  // Reads that wait go through a second opening of the same terminal without O_NONBLOCK:
  // one call then waits for a byte and reads it, where the first would need a poll and a
  // read. Writes stay non-blocking, so that a line that takes nothing cannot hold the
  // program up.
  const int waitFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return std::make_unique<TerminalLine>(fd, waitFd);
}

}  // namespace kelvix
