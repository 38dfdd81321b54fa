// The model of the kernel's w1 netlink side, checked against the layouts and reply rules of
// the kernel's w1-netlink document and headers: the worked read of a DS18B20's scratchpad,
// the list of masters, the error replies, the missing presence and bundled replies. The
// requests are assembled here byte by byte, not by the adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus/Clock.h"
#include "sim/Network.h"
#include "sim/w1/W1Kernel.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Netlink and connector fields are little-endian, low byte first.
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// w1_netlink_cmd: cmd, res, len, data.
Bytes Cmd(std::uint8_t cmd, const Bytes& data) {
  // w1_netlink_cmd is four header bytes, so an empty command such as Cmd(5, {}) takes 4 bytes.
  Bytes b{cmd, 0};
  Put16(b, static_cast<std::uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// w1_netlink_msg: type, status, len, id (master id and a reserved word).
Bytes Msg(std::uint8_t type, std::uint32_t master, const Bytes& cmds) {
  // w1_netlink_msg has a 12-byte header: type, status, 16-bit length and the 8-byte id.
  Bytes b{type, 0};
  Put16(b, static_cast<std::uint16_t>(cmds.size()));
  Put32(b, master);
  Put32(b, 0);
  b.insert(b.end(), cmds.begin(), cmds.end());
  return b;
}
// nlmsghdr + cn_msg (idx 3, val 1) + payload.
Bytes Datagram(std::uint32_t seq, std::uint32_t ack, const Bytes& payload, std::uint16_t flags = 0) {
  Bytes b;
  // nlmsg_len counts the 16-byte nlmsghdr, the 20-byte cn_msg and the payload.
  Put32(b, static_cast<std::uint32_t>(16 + 20 + payload.size()));
  Put16(b, 3);  // NLMSG_DONE
  Put16(b, 0);
  Put32(b, seq);
  Put32(b, 0);
  // The idx and val fields come first in cn_msg, then seq and ack; seq also fills nlmsg_seq.
  Put32(b, 3);
  Put32(b, 1);
  Put32(b, seq);
  Put32(b, ack);
  Put16(b, static_cast<std::uint16_t>(payload.size()));
  Put16(b, flags);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// One reply as the document lays it out.
struct Reply {
  std::uint32_t seq, ack;
  std::uint16_t cnLen;
  std::uint8_t type, status;
  std::uint16_t msgLen;
  std::uint8_t cmd;
  std::uint16_t cmdLen;
  Bytes data;
};

// cn is the offset of a cn_msg header: 16 for the first one in a datagram, further in for later
// ones that share it. A command header is read only when msgLen is at least 4.
Reply Decode(const Bytes& d, std::size_t cn = 16) {
  Reply r{};
  r.seq = Get32(d, cn + 8);
  r.ack = Get32(d, cn + 12);
  r.cnLen = Get16(d, cn + 16);
  const std::size_t msg = cn + 20;
  r.type = d[msg];
  r.status = d[msg + 1];
  r.msgLen = Get16(d, msg + 2);
  if (r.msgLen >= 4) {
    r.cmd = d[msg + 12];
    r.cmdLen = Get16(d, msg + 14);
    r.data.assign(d.begin() + static_cast<std::ptrdiff_t>(msg + 16),
                  d.begin() + static_cast<std::ptrdiff_t>(msg + 16 + r.cmdLen));
  }
  return r;
}

struct KernelRig {
  KernelRig() { network.SetBusTiming(BusTiming::StandardSpeed); }
  // One request can queue several replies; Take is drained until it has none left.
  std::vector<Bytes> Exchange(const Bytes& request) {
    kernel.Deliver(request);
    std::vector<Bytes> replies;
    Bytes d;
    while (kernel.Take(d)) replies.push_back(d);
    return replies;
  }
  kelvix::VirtualClock clock;
  Network network{clock};
  // The kernel model serves one master whose id is 1, the id that the requests address.
  W1Kernel kernel{WireTo(network), 1};
};

const Rom kThermometer{0x28, 0x13, 0x9B, 0xBB, 0x0B, 0x00, 0x00, 0x1F};
// 0xBE as touched, then the power-on scratchpad of a DS18B20 that has not converted.
const Bytes kScratchpadRead{0xBE, 0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};

Bytes ReadScratchpadRequest() {
  Bytes select{0x55};
  select.insert(select.end(), kThermometer.begin(), kThermometer.end());
  // Reset, a write of Match ROM with the 8-byte ROM, then a touch of 0xBE and nine 0xFF slots for
  // the scratchpad: 4 + 13 + 14 = 31 command bytes plus the 12-byte message header make 43.
  Bytes cmds = Cmd(5, {});
  const Bytes write = Cmd(1, select), touch = Cmd(4, Bytes{0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  cmds.insert(cmds.end(), write.begin(), write.end());
  cmds.insert(cmds.end(), touch.begin(), touch.end());
  return Msg(4, 1, cmds);
}

TEST(W1Kernel, WorkedReadOfAScratchpadGivesTheDocumentedReplies) {
  KernelRig rig;
  rig.network.AddDS18B20(rig.network.Line(), kThermometer);
  const Bytes payload = ReadScratchpadRequest();
  ASSERT_EQ(payload.size(), 43u);
  // 36 header bytes plus the 43 of payload give 79.
  const Bytes request = Datagram(7, 0x55, payload);
  ASSERT_EQ(request.size(), 79u);
  const auto replies = rig.Exchange(request);
  ASSERT_EQ(replies.size(), 4u);
  // Expected per reply: ack, msg len, cmd, cmd len, data.
  const struct {
    std::uint32_t ack;
    std::uint16_t msgLen;
    std::uint8_t cmd;
    std::uint16_t cmdLen;
    Bytes data;
  } expected[] = {
      {0x55, 4, 5, 0, {}},
      {0x55, 4, 1, 0, {}},
      {8, 14, 4, 10, kScratchpadRead},
      {0x55, 4, 4, 0, {}},
  };
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& d = replies[i];
    EXPECT_EQ(Get32(d, 0), d.size()) << "nlmsg_len";
    EXPECT_EQ(Get16(d, 4), 3) << "NLMSG_DONE";
    EXPECT_EQ(Get32(d, 16), 3u) << "CN_W1_IDX";
    EXPECT_EQ(Get32(d, 20), 1u) << "CN_W1_VAL";
    const Reply r = Decode(d);
    EXPECT_EQ(r.seq, 7u);
    EXPECT_EQ(r.ack, expected[i].ack);
    // The connector length is the 12-byte message header plus the message length, 26 for the data
    // reply.
    EXPECT_EQ(r.cnLen, 12 + r.msgLen);
    EXPECT_EQ(r.type, 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.msgLen, expected[i].msgLen);
    // Offset 16 + 20 + 4 is the master-id word of the message header.
    EXPECT_EQ(Get32(d, 16 + 20 + 4), 1u) << "the master id copied";
    EXPECT_EQ(r.cmd, expected[i].cmd);
    EXPECT_EQ(r.cmdLen, expected[i].cmdLen);
    EXPECT_EQ(r.data, expected[i].data);
  }
}

TEST(W1Kernel, WithoutPresenceTheResetSaysSoAndTheOtherCommandsStillRun) {
  KernelRig rig;
  const auto replies = rig.Exchange(Datagram(9, 0, ReadScratchpadRequest()));
  ASSERT_EQ(replies.size(), 4u);
  // No device is on the bus, so the reset's reply has status 0xFF; the touch still runs and only
  // reads back what was written.
  EXPECT_EQ(Decode(replies[0]).status, 0xFF);
  const Reply touch = Decode(replies[2]);
  EXPECT_EQ(touch.data, Bytes({0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(W1Kernel, ListOfMastersIsOneReplyWithTheirIds) {
  KernelRig rig;
  const auto replies = rig.Exchange(Datagram(20, 0, Msg(6, 0, {})));
  ASSERT_EQ(replies.size(), 1u);
  const Bytes& d = replies[0];
  // Offset 16 + 12 is the ack; d[36] is the message type and Get16(d, 38) its length, one 4-byte
  // id, which is read at 48 after the 12-byte header.
  EXPECT_EQ(Get32(d, 16 + 12), 21u) << "ack = seq + 1";
  EXPECT_EQ(d[36], 6);
  EXPECT_EQ(Get16(d, 38), 4);
  EXPECT_EQ(Get32(d, 48), 1u);
}

TEST(W1Kernel, RefusedRequestsGetTheDocumentedErrorOrNothing) {
  const struct {
    const char* what;
    Bytes request;
    int replies;     // -1: dropped without a reply
    std::uint8_t status;
  } cases[] = {
      {"unknown master", Datagram(1, 0, Msg(4, 9, Cmd(5, {}))), 1, 19},
      {"unknown message type", Datagram(1, 0, Msg(12, 1, Cmd(5, {}))), 1, 71},
      {"command message without commands", Datagram(1, 0, Msg(4, 1, {})), 1, 71},
      {"unknown connector flag", Datagram(1, 0, Msg(4, 1, Cmd(5, {})), 2), 1, 22},
      {"slave the kernel does not know", Datagram(1, 0, Msg(5, 0, Cmd(0, Bytes(2, 0xFF)))), 1, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KernelRig rig;
    const auto replies = rig.Exchange(c.request);
    ASSERT_EQ(static_cast<int>(replies.size()), c.replies);
    const Reply r = Decode(replies[0]);
    EXPECT_EQ(r.cnLen, 12) << "the message header alone";
    EXPECT_EQ(r.msgLen, 0);
    EXPECT_EQ(r.status, c.status);
  }
  // A message longer than its connector message: the whole request is dropped.
  KernelRig rig;
  Bytes overrun = Datagram(1, 0, Msg(4, 1, Cmd(5, {})));
  // Offset 16 + 20 + 2 is the message length; 40 is more than the 16 bytes the connector message
  // holds.
  overrun[16 + 20 + 2] = 40;
  EXPECT_TRUE(rig.Exchange(overrun).empty());
  // An unknown command inside a good message: EINVAL for it, the next still runs.
  Bytes cmds = Cmd(42, {});
  const Bytes reset = Cmd(5, {});
  cmds.insert(cmds.end(), reset.begin(), reset.end());
  const auto replies = rig.Exchange(Datagram(2, 0, Msg(4, 1, cmds)));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(Decode(replies[0]).status, 22);
  EXPECT_EQ(Decode(replies[1]).cmd, 5);
}

TEST(W1Kernel, SearchFindsEveryIdAndBundlingPacksTheReplies) {
  KernelRig rig;
  const Rom a = MakeRom(0x28, 0x10), b = MakeRom(0x10, 0x11), c = MakeRom(0x28, 0x11);
  for (const Rom& r : {a, b, c}) rig.network.AddDS18B20(rig.network.Line(), r);
  // Connector flag 1 asks for bundling; command 2 is the search.
  const auto replies = rig.Exchange(Datagram(3, 0, Msg(4, 1, Cmd(2, {})), 1));
  ASSERT_EQ(replies.size(), 1u) << "bundled";
  const Bytes& d = replies[0];
  const Reply data = Decode(d);
  EXPECT_EQ(data.ack, 4u);
  // Three 8-byte ids make 24 bytes.
  ASSERT_EQ(data.cmdLen, 24);
  // The w1 core's search order: 0 first at each discrepancy, from bit 0 of the family.
  EXPECT_EQ(Bytes(data.data.begin(), data.data.begin() + 8), Bytes(b.begin(), b.end()));
  EXPECT_EQ(Bytes(data.data.begin() + 8, data.data.begin() + 16), Bytes(a.begin(), a.end()));
  EXPECT_EQ(Bytes(data.data.begin() + 16, data.data.end()), Bytes(c.begin(), c.end()));
  // The status reply follows as the next connector message in the same datagram.
  const std::size_t next = 16 + 20 + data.cnLen;
  ASSERT_LT(next, d.size());
  const Reply status = Decode(d, next);
  // The status reply echoes the request's ack of 0, while the data reply took seq + 1 = 4.
  EXPECT_EQ(status.ack, 0u);
  EXPECT_EQ(status.msgLen, 4);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(rig.kernel.Slaves().size(), 3u) << "the kernel attaches what it found";
}

}  // namespace
}  // namespace sim
