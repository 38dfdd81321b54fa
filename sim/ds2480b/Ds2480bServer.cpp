// The pseudo-terminal front end that answers as a DS2480B.
#include "sim/ds2480b/Ds2480bServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace sim {

namespace {
constexpr int kPollMs = 50;
constexpr int kWriteWaitMs = 200;
// Garbling that no DS2480B answer survives: every config echo, reset and bit response
// comes out wrong.
constexpr std::uint8_t kGarble = 0x5A;
}  // namespace

Ds2480bServer::Ds2480bServer(ChipWire wire, int powerOnBaud)
    : wire_(std::move(wire)), chip_(wire_, powerOnBaud) {}

Ds2480bServer::~Ds2480bServer() {
  Stop();
  if (master_ >= 0) close(master_);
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
  // is echoed back or translated.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
    }
    close(slave);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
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

void Ds2480bServer::Handle(const std::uint8_t* data, std::size_t n) {
  bytesIn_ += static_cast<long>(n);
  if (silent_) return;
  std::vector<std::uint8_t> out;
  {
    auto lock = Lock();
    chip_.HostWaited();
    const double before = chip_.SerialSeconds();
    for (std::size_t i = 0; i < n; ++i) chip_.Receive(data[i], out);
    // The bytes took their time on the serial line at the chip's rate.
    if (wire_.spend) wire_.spend(chip_.SerialSeconds() - before);
  }
  if (garbage_)
    for (auto& b : out) b ^= kGarble;
  if (!out.empty()) WriteAll(out.data(), out.size());
}

void Ds2480bServer::Serve(const std::atomic<bool>& stop) {
  bool hungUp = false;
  std::uint8_t buffer[512];
  while (!stop && !stop_) {
    pollfd p{master_, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (p.revents & POLLIN) {
      const ssize_t r = read(master_, buffer, sizeof buffer);
      if (r > 0) {
        hungUp = false;
        Handle(buffer, static_cast<std::size_t>(r));
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    // No client has the terminal open: the adapter is unpowered until the next one.
    if (!hungUp) {
      auto lock = Lock();
      chip_.MasterReset();
      hungUp = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
