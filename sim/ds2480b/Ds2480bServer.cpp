// The pseudo-terminal front end that answers as a DS2480B.
#include "sim/ds2480b/Ds2480bServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "adapters/ds2480b/Ds2480bCodes.h"

namespace sim {

namespace {
constexpr int kPollMs = 50;
constexpr int kWriteWaitMs = 200;
// Garbling that no DS2480B answer survives: every config echo, reset and bit response
// comes out wrong.
constexpr std::uint8_t kGarble = 0x5A;

int BaudOf(speed_t speed) {
  switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

std::string Hex(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// What a re-synchronising client may send before its timing byte: leaving data mode,
// entering it, ending a pulse.
bool IsSyncPreamble(std::uint8_t b) {
  using namespace kelvix::ds2480b;
  return b == kSwitchToCommandMode || b == kSwitchToDataMode || b == kTerminatePulse;
}

// A 1-Wire reset command at standard or flexible speed: what drivers send as the timing byte.
bool IsTimingReset(std::uint8_t b) {
  using namespace kelvix::ds2480b;
  return b == kResetStandard || b == kReset;
}
}  // namespace

Ds2480bServer::Ds2480bServer(ChipWire wire, int powerOnBaud, Pacing pacing)
    : wire_(std::move(wire)), chip_(wire_, powerOnBaud), pacing_(pacing) {}

Ds2480bServer::~Ds2480bServer() {
  Stop();
  if (master_ >= 0) close(master_);
}

void Ds2480bServer::SetTrace(std::function<void(const std::string&)> sink) {
  trace_ = std::move(sink);
  auto lock = Lock();
  chip_.SetNotes(static_cast<bool>(trace_));
}

bool Ds2480bServer::Open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128] = {};
  if (ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  path_ = name;
  // Raw from the start, so that nothing a client writes before setting up its own line
  // is echoed back or translated. EXTPROC (which raw set-ups keep) makes the terminal
  // report every change of the client's line settings to this end.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      t.c_lflag |= EXTPROC;
      tcsetattr(slave, TCSANOW, &t);
    }
    close(slave);
  }
  // Packet mode: reads carry the client's flushes and line changes beside the data.
  int on = 1;
  ioctl(master_, TIOCPKT, &on);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

double Ds2480bServer::LineTime(Steady::time_point t) const {
  return anchorLine_ + std::chrono::duration<double>(t - anchorSteady_).count();
}

Ds2480bServer::Steady::time_point Ds2480bServer::SteadyTime(double lineTime) const {
  return anchorSteady_ +
         std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(lineTime - anchorLine_));
}

void Ds2480bServer::Trace(double lineTime, const std::string& text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.3f ms  ", (lineTime - anchorLine_) * 1000.0);
  trace_(stamp + text);
}

void Ds2480bServer::TraceEvent(const std::string& text) {
  if (!trace_) return;
  double now = 0.0;
  if (pacing_ == Pacing::RealTime) {
    now = LineTime(Steady::now());
  } else {
    auto lock = Lock();
    now = chip_.Now();
  }
  Trace(now, "----  " + text);
}

void Ds2480bServer::WriteAll(const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = write(master_, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      // The client stopped reading; give it a moment, then drop the rest as a real
      // line would.
      pollfd p{master_, POLLOUT, 0};
      if (poll(&p, 1, kWriteWaitMs) <= 0) return;
    } else {
      return;
    }
  }
}

void Ds2480bServer::Handle(const std::uint8_t* data, std::size_t n, Steady::time_point arrived) {
  bytesIn_ += static_cast<long>(n);
  if (silent_) return;
  std::vector<ChipAnswer> out;
  std::vector<std::pair<double, std::string>> traced;
  {
    auto lock = Lock();
    // Under real-time pacing the bytes started on the line when they reached the
    // terminal; under virtual pacing, when the host's clock stands now.
    const double sentAt = pacing_ == Pacing::RealTime ? LineTime(arrived) : chip_.Now();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t byte = data[i];
      const std::size_t first = out.size();
      bool timing = false;
      // A chip waiting for its timing byte takes this one as such in any case.
      if (chip_.AwaitingTiming()) lineChanged_ = false;
      if (lineChanged_ && !IsSyncPreamble(byte)) {
        lineChanged_ = false;
        if (IsTimingReset(byte) && clientBaud_ == 9600) {
          // The client set its line and re-synchronises: on a serial port a BREAK came
          // before this byte, which no pseudo-terminal carries. The reset chip sends
          // nothing more of what it was working on.
          chip_.MasterReset();
          ClearOutgoing();
          timing = true;
        }
      }
      chip_.Receive(byte, sentAt, out);
      if (trace_) {
        std::string note = chip_.Note();
        if (timing) note += "; master reset first: the client set its line, as it does around a BREAK";
        traced.emplace_back(chip_.ReceivedAt(), "host > " + Hex(byte) + "  " + note);
        for (std::size_t k = first; k < out.size(); ++k)
          traced.emplace_back(out[k].due, "chip < " + Hex(out[k].byte) + "  " + out[k].note);
      }
    }
    // In the order the bytes were complete on the wires.
    std::stable_sort(traced.begin(), traced.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, text] : traced) Trace(at, text);
    // Under virtual pacing the host has waited for the last answer.
    if (pacing_ == Pacing::Virtual && !out.empty()) chip_.WaitUntil(out.back().due);
  }
  if (out.empty()) return;
  const std::uint8_t garble = garbage_ ? kGarble : 0;
  if (pacing_ == Pacing::Virtual) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(out.size());
    for (const auto& a : out) bytes.push_back(static_cast<std::uint8_t>(a.byte ^ garble));
    WriteAll(bytes.data(), bytes.size());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    for (const auto& a : out)
      outgoing_.push_back(Outgoing{SteadyTime(a.due), static_cast<std::uint8_t>(a.byte ^ garble)});
  }
  outReady_.notify_one();
}

void Ds2480bServer::Status(std::uint8_t status) {
  if (status & TIOCPKT_FLUSHWRITE) {
    ++outputFlushes_;
    TraceEvent("the client flushed its output: what it wrote and this end had not yet taken is gone");
  }
  if (status & TIOCPKT_FLUSHREAD) {
    // Answers that were due by now would have been in the client's input on a serial
    // line, where its flush discards them; later ones are still to come.
    DropOutgoingDueBy(Steady::now());
    TraceEvent("the client flushed its input");
  }
  if (status & TIOCPKT_IOCTL) {
    termios t{};
    const int baud = tcgetattr(master_, &t) == 0 ? BaudOf(cfgetospeed(&t)) : 0;
    bool followsTheChip = false;
    {
      auto lock = Lock();
      lineChanged_ = true;
      clientBaud_ = baud;
      // A client that follows the chip's own change of rate meets the chip's answer to it,
      // which the chip sends at the new rate.
      const int chipBaud = chip_.Baud();
      followsTheChip = baud != 0 && baud == chipBaud && chipBaud != chipBaudSeen_;
      chipBaudSeen_ = chipBaud;
    }
    // Otherwise a client sets its line to re-synchronise (before a BREAK, which resets the
    // chip): the rest of a packet it gave up on is never sent, as a chip reset ends it, and
    // the client must not meet those answers after its flush.
    if (!followsTheChip) ClearOutgoing();
    TraceEvent("the client set its line: " + (baud ? std::to_string(baud) + " baud" : std::string("unknown rate")));
    ++lineSettingsSeen_;
  }
}

void Ds2480bServer::ClearOutgoing() {
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    outgoing_.clear();
  }
  // Bytes the writer took before the clearing are on the terminal once it lets go.
  std::lock_guard<std::mutex> writing(writeMutex_);
}

void Ds2480bServer::DropOutgoingDueBy(Steady::time_point t) {
  std::lock_guard<std::mutex> lock(outMutex_);
  while (!outgoing_.empty() && outgoing_.front().due <= t) outgoing_.pop_front();
}

void Ds2480bServer::WriterLoop() {
  std::unique_lock<std::mutex> lock(outMutex_);
  std::vector<std::uint8_t> bytes;
  while (!writerStop_) {
    if (outgoing_.empty()) {
      outReady_.wait(lock);
      continue;
    }
    const auto due = outgoing_.front().due;
    if (Steady::now() < due) {
      outReady_.wait_until(lock, due);
      continue;
    }
    // Everything due by now leaves in one write.
    const auto now = Steady::now();
    bytes.clear();
    while (!outgoing_.empty() && outgoing_.front().due <= now) {
      bytes.push_back(outgoing_.front().byte);
      outgoing_.pop_front();
    }
    std::unique_lock<std::mutex> writing(writeMutex_);
    lock.unlock();
    WriteAll(bytes.data(), bytes.size());
    writing.unlock();
    lock.lock();
  }
}

void Ds2480bServer::Serve(const std::atomic<bool>& stop) {
  {
    auto lock = Lock();
    anchorSteady_ = Steady::now();
    anchorLine_ = chip_.Now();
  }
  std::thread writer;
  if (pacing_ == Pacing::RealTime) {
    writerStop_ = false;
    writer = std::thread([this] { WriterLoop(); });
  }
  bool hungUp = false;
  std::uint8_t buffer[513];
  while (!stop && !stop_) {
    pollfd p{master_, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (p.revents & POLLIN) {
      const ssize_t r = read(master_, buffer, sizeof buffer);
      const auto arrived = Steady::now();
      if (r > 0) {
        if (hungUp) TraceEvent("a client opened the terminal: the chip is powered, waiting for its timing byte");
        hungUp = false;
        // Packet mode: a first byte of 0 carries data, anything else is a status.
        if (buffer[0] == 0) {
          Handle(buffer + 1, static_cast<std::size_t>(r - 1), arrived);
        } else {
          Status(buffer[0]);
        }
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    // No client has the terminal open: the adapter is unpowered until the next one.
    if (!hungUp) {
      ClearOutgoing();
      {
        auto lock = Lock();
        chip_.MasterReset();
        lineChanged_ = false;
      }
      TraceEvent("no client has the terminal open: the chip is unpowered");
      hungUp = true;
    }
    // Looked at again soon: a client's first bytes should not wait long for a reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (writer.joinable()) {
    {
      std::lock_guard<std::mutex> lock(outMutex_);
      writerStop_ = true;
    }
    outReady_.notify_one();
    writer.join();
  }
}

void Ds2480bServer::Start() {
  stop_ = false;
  thread_ = std::thread([this] {
    const std::atomic<bool> never{false};
    Serve(never);
  });
}

void Ds2480bServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace sim
