// The kernel's connector socket for the w1 netlink interface.
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "adapters/Abandon.h"
#include "adapters/w1/NetlinkChannel.h"

namespace kelvix {

namespace {

constexpr int kSliceMs = 100;

class W1Socket : public NetlinkChannel {
 public:
  explicit W1Socket(int fd) : fd_(fd) {}
  ~W1Socket() override { ::close(fd_); }
  W1Socket(const W1Socket&) = delete;
  W1Socket& operator=(const W1Socket&) = delete;

  bool Send(const std::vector<std::uint8_t>& datagram) override {
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;  // pid 0: the kernel
    const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(datagram.size());
  }

  int Receive(std::vector<std::uint8_t>& datagram, double timeoutSeconds) override {
    pollfd p{fd_, POLLIN, 0};
    // In slices, so that a stop asked for (its signal also interrupts the poll) ends the
    // wait for a kernel that does not answer.
    int left = static_cast<int>(std::ceil(timeoutSeconds * 1000.0));
    int ready = 0;
    for (;;) {
      if (AdapterWaitsAbandoned()) return 0;
      const int slice = std::min(left, kSliceMs);
      ready = ::poll(&p, 1, slice);
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0 || left <= slice) break;
      left -= slice;
    }
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    datagram.resize(65536);
    const ssize_t got = ::recv(fd_, datagram.data(), datagram.size(), 0);
    if (got < 0) return errno == EAGAIN ? 0 : -1;
    datagram.resize(static_cast<std::size_t>(got));
    return 1;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<NetlinkChannel> OpenW1Socket(std::string& message) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
  if (fd < 0) {
    const int e = errno;
    if (e == EPROTONOSUPPORT || e == EAFNOSUPPORT)
      message = "the kernel has no connector interface (it needs CONFIG_CONNECTOR and CONFIG_W1_CON)";
    else if (e == EPERM || e == EACCES)
      message = "no permission for the kernel's 1-Wire interface; run Kelvix as root or give it CAP_NET_ADMIN";
    else
      message = std::string("cannot open the kernel's 1-Wire interface: ") + std::strerror(e);
    return nullptr;
  }
  // Replies come back to our own port; the events group is not needed (and needs rights).
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) < 0) {
    message = std::string("cannot bind the kernel's 1-Wire interface: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<W1Socket>(fd);
}

}  // namespace kelvix
