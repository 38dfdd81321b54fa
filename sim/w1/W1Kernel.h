#pragma once
// The Linux kernel's side of the w1 netlink interface, for testing the kernel 1-Wire
// adapter without a kernel: it takes the datagrams a connector socket would carry, checks
// them as the connector and the w1 core do, runs the commands on bus masters whose line is
// a ChipWire (a simulated network), and queues the replies the kernel would send.
//
// Follows Documentation/w1/w1-netlink.rst, include/uapi/linux/connector.h and the w1
// netlink code's reply rules as summarised in the project's 1-Wire facts, section 12:
//   - datagram = nlmsghdr (16) + cn_msg (20: idx 3, val 1, seq, ack, len, flags) +
//     w1_netlink_msg records (type, status, len, id) each followed by w1_netlink_cmd
//     records (cmd, res, len, data); host byte order, no padding;
//   - W1_LIST_MASTERS: one reply, ack seq + 1, the u32 master ids; no status reply;
//   - W1_MASTER_CMD: RESET, READ, WRITE, TOUCH, SEARCH, ALARM_SEARCH, SLAVE_ADD,
//     SLAVE_REMOVE, LIST_SLAVES; W1_SLAVE_CMD: reset, select (Skip ROM when the master
//     knows one slave, else Match ROM), then READ, WRITE, TOUCH;
//   - data replies (ack seq + 1, the request's headers with the data), then one status
//     reply per command (ack = the request's ack, len 4, status = positive errno);
//     RESET without presence gives status 0xFF; later commands still run;
//   - message-level errors (unknown type EPROTO, unknown master or slave ENODEV, empty
//     command message EPROTO, unknown cn flags EINVAL) are answered with the message header
//     alone; a message overrunning its connector message drops the whole request;
//   - W1_CN_BUNDLE packs all replies of a request into one datagram;
//   - a search attaches the slaves it finds to the master's list (as the kernel does) and
//     follows the w1 core's search: 0 first at a discrepancy, at most 64 ids.
// No command asks for a strong pull-up: the line stays on its normal pull-up.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "adapters/w1/NetlinkChannel.h"
#include "sim/ds2480b/Ds2480bChip.h"  // ChipWire

namespace sim {

class W1Kernel {
 public:
  // One bus master, w1_bus_masterN with N = masterId, on the given line.
  explicit W1Kernel(ChipWire wire, std::uint32_t masterId = 1);

  // A datagram from the user's socket; the kernel's answers wait in the receive queue.
  void Deliver(const std::vector<std::uint8_t>& datagram);
  // The next answer; false when none waits.
  bool Take(std::vector<std::uint8_t>& datagram);

  // The master driver removed (module unloaded, USB master unplugged) and back.
  void SetMasterPresent(bool present) { present_ = present; }
  // Opening a socket fails with this message while it is set (a test of the refused socket).
  void SetOpenFailure(std::string message) { openFailure_ = std::move(message); }
  kelvix::NetlinkOpener Opener();

  const std::vector<std::array<std::uint8_t, 8>>& Slaves() const { return slaves_; }
  long Requests() const { return requests_; }

 private:
  struct Out {
    std::vector<std::vector<std::uint8_t>> records;  // cn_msg records to send
  };
  void Process(const std::vector<std::uint8_t>& in, std::size_t cn, std::size_t cnLen, Out& out);
  std::vector<std::array<std::uint8_t, 8>> Search(std::uint8_t command);

  ChipWire wire_;
  std::uint32_t masterId_;
  bool present_ = true;
  std::string openFailure_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  std::vector<std::array<std::uint8_t, 8>> slaves_;
  long requests_ = 0;
};

}  // namespace sim
