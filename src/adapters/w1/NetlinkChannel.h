#pragma once
// The netlink edge of the kernel 1-Wire adapter: whole datagrams (netlink header, connector
// header, w1 messages) to and from the kernel. The program opens an AF_NETLINK socket of the
// connector family (W1Socket.cpp); tests put a model of the kernel's side behind it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvix {

class NetlinkChannel {
 public:
  virtual ~NetlinkChannel() = default;
  // One datagram to the kernel; false when it could not be sent.
  virtual bool Send(const std::vector<std::uint8_t>& datagram) = 0;
  // The next datagram from the kernel: 1 got one, 0 nothing within the timeout, < 0 error.
  virtual int Receive(std::vector<std::uint8_t>& datagram, double timeoutSeconds) = 0;
};

// Opens the channel; on failure nullptr and a one-line message naming the fix.
using NetlinkOpener = std::function<std::unique_ptr<NetlinkChannel>(std::string& message)>;

// The kernel's connector socket (W1Socket.cpp).
std::unique_ptr<NetlinkChannel> OpenW1Socket(std::string& message);

}  // namespace kelvix
