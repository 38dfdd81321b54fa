// The kernel's side of the w1 netlink interface: parsing, the commands, the replies.
#include "sim/w1/W1Kernel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

namespace {

// Sizes and numbers from the kernel's headers and document.
constexpr std::size_t kNlmsghdr = 16, kCnMsg = 20, kW1Msg = 12, kW1Cmd = 4;
// Deliver drops any request whose connector payload (netlink length minus its 16-byte header)
// exceeds this size.
constexpr std::size_t kConnectorMaxMsgSize = 16384;
// Every reply datagram carries this netlink message type, whatever the request was.
constexpr std::uint16_t kNlmsgDoneType = 3;
// A request is accepted only when its cn_msg carries this idx and val pair, and every reply record
// is stamped with the same pair.
constexpr std::uint32_t kIdxW1 = 3, kValW1 = 1;
// The only request flag accepted: with it, two or more reply records travel in one datagram. Any
// other flag bit makes Process answer EINVAL.
constexpr std::uint16_t kBundle = 1;
// Process handles only list masters, master command and slave command; every other message type,
// these add and remove types included, is answered with EPROTO.
enum : std::uint8_t { kSlaveAdd = 0, kSlaveRemove = 1, kMasterAdd = 2, kMasterRemove = 3, kMasterCmd = 4, kSlaveCmd = 5, kListMasters = 6 };
enum : std::uint8_t {
  kRead = 0, kWrite = 1, kSearchCmd = 2, kAlarmSearch = 3, kTouch = 4, kResetCmd = 5,
  kCmdSlaveAdd = 6, kCmdSlaveRemove = 7, kListSlaves = 8,
};
// Errno numbers, written into the one-byte status field of a reply header.
constexpr std::uint8_t kE2big = 7, kEnodev = 19, kEinval = 22, kEproto = 71;
// Search stops after this many ROMs even when devices remain.
constexpr std::size_t kMaxSlaveCount = 64;

// Reads in host byte order through memcpy, so no alignment is needed; the caller must already have
// checked that at + 2 lies within the buffer.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// The writers need the vector to be large enough already; they never grow it.
void W16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void W32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A cn_msg record: header and payload.
std::vector<std::uint8_t> CnRecord(std::uint32_t seq, std::uint32_t ack, const std::vector<std::uint8_t>& payload) {
  // Layout: idx at 0, val at 4, seq at 8, ack at 12, payload length at 16, flags at 18 left zero.
  // A 16-byte payload gives a 36-byte record with length 16.
  std::vector<std::uint8_t> r(kCnMsg + payload.size(), 0);
  W32(r, 0, kIdxW1);
  W32(r, 4, kValW1);
  W32(r, 8, seq);
  W32(r, 12, ack);
  W16(r, 16, static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), r.begin() + kCnMsg);
  return r;
}

// A w1_netlink_msg header copied from the request, with its status and new length.
std::vector<std::uint8_t> MsgHeader(const std::vector<std::uint8_t>& in, std::size_t msg, std::uint8_t status,
                                    std::size_t len) {
  // Takes the 12 header bytes at msg (type, status, length, id), then overwrites status at offset
  // 1 and the length at offset 2; msg + 12 must lie within in.
  std::vector<std::uint8_t> h(in.begin() + static_cast<std::ptrdiff_t>(msg),
                              in.begin() + static_cast<std::ptrdiff_t>(msg + kW1Msg));
  h[1] = status;
  W16(h, 2, static_cast<std::uint16_t>(len));
  return h;
}

// Send hands the datagram to the kernel at once, so every reply is already queued when Receive
// runs; Receive ignores its timeout and returns 1 with a datagram or 0 when none waits.
class Channel : public kelvix::NetlinkChannel {
 public:
  explicit Channel(W1Kernel& kernel) : kernel_(kernel) {}
  bool Send(const std::vector<std::uint8_t>& datagram) override {
    kernel_.Deliver(datagram);
    return true;
  }
  int Receive(std::vector<std::uint8_t>& datagram, double) override { return kernel_.Take(datagram) ? 1 : 0; }

 private:
  W1Kernel& kernel_;
};

}  // namespace

W1Kernel::W1Kernel(ChipWire wire, std::uint32_t masterId) : wire_(std::move(wire)), masterId_(masterId) {}

// While openFailure_ is set, every open fails with that text; otherwise each open gets a new
// Channel bound to this kernel, which must outlive it.
kelvix::NetlinkOpener W1Kernel::Opener() {
  return [this](std::string& message) -> std::unique_ptr<kelvix::NetlinkChannel> {
    if (!openFailure_.empty()) {
      message = openFailure_;
      return nullptr;
    }
    return std::make_unique<Channel>(*this);
  };
}

bool W1Kernel::Take(std::vector<std::uint8_t>& datagram) {
  if (outbox_.empty()) return false;
  datagram = std::move(outbox_.front());
  outbox_.pop_front();
  return true;
}

void W1Kernel::Deliver(const std::vector<std::uint8_t>& in) {
  // Counts every datagram, also those dropped below without any reply.
  ++requests_;
  // The connector: a netlink message whose payload is shorter than a cn_msg, longer than
  // its maximum, or whose cn_msg overruns it, is dropped; so is one for another user.
  if (in.size() < kNlmsghdr + kCnMsg) return;
  // The netlink length may be shorter than the datagram; the bytes after it are ignored.
  const std::size_t nlLen = U32(in, 0);
  if (nlLen > in.size() || nlLen < kNlmsghdr + kCnMsg) return;
  const std::size_t payload = nlLen - kNlmsghdr;
  if (payload > kConnectorMaxMsgSize) return;
  const std::size_t cn = kNlmsghdr;
  const std::size_t cnLen = U16(in, cn + 16);
  if (kCnMsg + cnLen > payload) return;
  if (U32(in, cn) != kIdxW1 || U32(in, cn + 4) != kValW1) return;
  // w1: a message record overrunning the connector message drops the whole request.
  for (std::size_t msg = cn + kCnMsg; msg < cn + kCnMsg + cnLen;) {
    if (msg + kW1Msg > cn + kCnMsg + cnLen) return;
    const std::size_t len = U16(in, msg + 2);
    if (msg + kW1Msg + len > cn + kCnMsg + cnLen) return;
    msg += kW1Msg + len;
  }
  Out out;
  Process(in, cn, cnLen, out);
  const std::uint16_t flags = U16(in, cn + 18);
  const std::uint32_t seq = U32(in, cn + 8);
  // The netlink header gets the whole datagram's length, the done type and the cn_msg's seq; its
  // flags and port stay zero.
  auto wrap = [seq](const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> d(kNlmsghdr, 0);
    d.insert(d.end(), body.begin(), body.end());
    W32(d, 0, static_cast<std::uint32_t>(d.size()));
    W16(d, 4, kNlmsgDoneType);
    W32(d, 8, seq);
    return d;
  };
  // One record, or no bundle flag, gives one datagram per record; no records queue nothing.
  if ((flags & kBundle) && out.records.size() > 1) {
    std::vector<std::uint8_t> body;
    for (const auto& r : out.records) body.insert(body.end(), r.begin(), r.end());
    outbox_.push_back(wrap(body));
  } else {
    for (const auto& r : out.records) outbox_.push_back(wrap(r));
  }
}

void W1Kernel::Process(const std::vector<std::uint8_t>& in, std::size_t cn, std::size_t cnLen, Out& out) {
  const std::uint32_t seq = U32(in, cn + 8);
  const std::uint32_t ack = U32(in, cn + 12);
  const std::uint16_t flags = U16(in, cn + 18);
  const std::size_t end = cn + kCnMsg + cnLen;
  // An error reply is the request's message header alone, length 0, with the request's ack.
  auto messageError = [&](std::size_t msg, std::uint8_t status) {
    out.records.push_back(CnRecord(seq, ack, MsgHeader(in, msg, status, 0)));
  };
  // A status reply echoes the command header with its length set to 0, so no argument bytes are
  // sent back.
  auto status = [&](std::size_t msg, std::size_t cmd, std::uint8_t st) {
    std::vector<std::uint8_t> p = MsgHeader(in, msg, st, kW1Cmd);
    p.insert(p.end(), in.begin() + static_cast<std::ptrdiff_t>(cmd), in.begin() + static_cast<std::ptrdiff_t>(cmd + kW1Cmd));
    W16(p, kW1Msg + 2, 0);
    out.records.push_back(CnRecord(seq, ack, p));
  };
  // A data reply keeps the request's status byte, appends the bytes after the command header, and
  // answers with ack seq + 1.
  auto data = [&](std::size_t msg, std::size_t cmd, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> p = MsgHeader(in, msg, in[msg + 1], kW1Cmd + bytes.size());
    p.insert(p.end(), in.begin() + static_cast<std::ptrdiff_t>(cmd), in.begin() + static_cast<std::ptrdiff_t>(cmd + kW1Cmd));
    W16(p, kW1Msg + 2, static_cast<std::uint16_t>(bytes.size()));
    p.insert(p.end(), bytes.begin(), bytes.end());
    out.records.push_back(CnRecord(seq, seq + 1, p));
  };
  // Only the first message record gets the EINVAL reply, and only if a whole header is there; the
  // rest of the request is ignored.
  if (flags & ~kBundle) {
    if (cnLen >= kW1Msg) messageError(cn + kCnMsg, kEinval);
    return;
  }
  // Deliver has already checked the record lengths, so next never passes end; fewer than 12
  // trailing bytes end the loop.
  for (std::size_t msg = cn + kCnMsg; msg + kW1Msg <= end;) {
    const std::uint8_t type = in[msg];
    const std::size_t len = U16(in, msg + 2);
    const std::size_t next = msg + kW1Msg + len;
    // The list holds the one master id while a master is present, and is empty otherwise.
    if (type == kListMasters) {
      std::vector<std::uint8_t> p(kW1Msg, 0);
      p[0] = kListMasters;
      if (present_) {
        W16(p, 2, 4);
        p.resize(kW1Msg + 4);
        W32(p, kW1Msg, masterId_);
      }
      out.records.push_back(CnRecord(seq, seq + 1, p));
      msg = next;
      continue;
    }
    if (type != kMasterCmd && type != kSlaveCmd) {
      messageError(msg, kEproto);
      msg = next;
      continue;
    }
    if (len == 0) {
      messageError(msg, kEproto);
      msg = next;
      continue;
    }
    // The 8 bytes after the header are the slave ROM; a master command compares only their first 4
    // bytes with masterId_.
    std::array<std::uint8_t, 8> slave{};
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(msg + 4), 8, slave.begin());
    const bool known = std::find(slaves_.begin(), slaves_.end(), slave) != slaves_.end();
    // No master present, a foreign master id, or a slave not attached gives ENODEV for the whole
    // message.
    if (!present_ || (type == kMasterCmd && U32(in, msg + 4) != masterId_) || (type == kSlaveCmd && !known)) {
      messageError(msg, kEnodev);
      msg = next;
      continue;
    }
    if (type == kSlaveCmd) {
      // Reset and select the slave before the first command.
      if (!wire_.reset || wire_.reset() != WireReset::Presence) {
        if (len >= kW1Cmd) status(msg, msg + kW1Msg, kEnodev);
        msg = next;
        continue;
      }
      // With a single attached slave, SKIP ROM (0xCC) is enough; otherwise MATCH ROM (0x55) and
      // the 8 ROM bytes select it.
      if (slaves_.size() == 1) {
        wire_.touchByte(0xCC);
      } else {
        wire_.touchByte(0x55);
        for (std::uint8_t b : slave) wire_.touchByte(b);
      }
    }
    for (std::size_t cmd = msg + kW1Msg; cmd + kW1Cmd <= next;) {
      const std::uint8_t code = in[cmd];
      const std::size_t cmdLen = U16(in, cmd + 2);
      // A command whose length runs past its message gets E2BIG, and no later command in that
      // message runs.
      if (cmd + kW1Cmd + cmdLen > next) {
        status(msg, cmd, kE2big);
        break;
      }
      const std::vector<std::uint8_t> arg(in.begin() + static_cast<std::ptrdiff_t>(cmd + kW1Cmd),
                                          in.begin() + static_cast<std::ptrdiff_t>(cmd + kW1Cmd + cmdLen));
      const bool master = type == kMasterCmd;
      std::uint8_t st = 0;
      switch (code) {
        case kRead:
        case kTouch: {
          std::vector<std::uint8_t> got;
          // Read sends 0xFF once per argument byte, so the argument's length sets how many bytes
          // come back; touch sends the argument itself.
          for (std::uint8_t b : arg) got.push_back(wire_.touchByte(code == kRead ? 0xFF : b));
          data(msg, cmd, got);
          break;
        }
        case kWrite:
          for (std::uint8_t b : arg) wire_.touchByte(b);
          break;
        // Reset, search and list are master commands; sent to a slave they give EINVAL.
        case kResetCmd:
          if (!master) {
            st = kEinval;
            break;
          }
          // The w1 core hands back the master's reset result: 1 (no presence) as -1's byte.
          if (wire_.reset && wire_.reset() == WireReset::NoPresence) st = 0xFF;
          break;
        case kSearchCmd:
        case kAlarmSearch: {
          if (!master) {
            st = kEinval;
            break;
          }
          // 0xF0 searches every device, 0xEC only those in alarm. Nothing found sends no data
          // record, only the status.
          const auto ids = Search(code == kSearchCmd ? 0xF0 : 0xEC);
          std::vector<std::uint8_t> bytes;
          for (const auto& id : ids) bytes.insert(bytes.end(), id.begin(), id.end());
          if (!bytes.empty()) data(msg, cmd, bytes);
          break;
        }
        case kListSlaves: {
          if (!master) {
            st = kEinval;
            break;
          }
          std::vector<std::uint8_t> bytes;
          for (const auto& id : slaves_) bytes.insert(bytes.end(), id.begin(), id.end());
          if (!bytes.empty()) data(msg, cmd, bytes);
          break;
        }
        case kCmdSlaveAdd:
        case kCmdSlaveRemove: {
          // The argument must be exactly one 8-byte ROM; adding one already attached or removing
          // one not attached gives EINVAL.
          if (!master || arg.size() != 8) {
            st = kEinval;
            break;
          }
          std::array<std::uint8_t, 8> id{};
          std::copy_n(arg.begin(), 8, id.begin());
          const auto at = std::find(slaves_.begin(), slaves_.end(), id);
          if (code == kCmdSlaveAdd) {
            if (at != slaves_.end()) st = kEinval;
            else slaves_.push_back(id);
          } else {
            if (at == slaves_.end()) st = kEinval;
            else slaves_.erase(at);
          }
          break;
        }
        default:
          st = kEinval;
          break;
      }
      // Every command ends with a status record, also after a data record of its own.
      status(msg, cmd, st);
      cmd += kW1Cmd + cmdLen;
    }
    msg = next;
  }
  (void)kSlaveAdd;
  (void)kSlaveRemove;
  (void)kMasterAdd;
  (void)kMasterRemove;
}

std::vector<std::array<std::uint8_t, 8>> W1Kernel::Search(std::uint8_t command) {
  // The w1 core's search: reset, the search command, then for each bit the two reads and
  // the direction written (a triplet), 0 first where devices disagree.
  std::vector<std::array<std::uint8_t, 8>> ids;
  std::array<std::uint8_t, 8> last{};
  // The 1-based position where the previous pass last went 0 at a discrepancy; 0 before the first
  // pass.
  int lastDiscrepancy = 0;
  bool lastDevice = false;
  // A pass ends the search when it finds the last device, reaches 64 ROMs, meets no presence, or
  // reads 1 and 1 for a bit.
  while (!lastDevice && ids.size() < kMaxSlaveCount) {
    if (!wire_.reset || wire_.reset() != WireReset::Presence) break;
    wire_.touchByte(command);
    std::array<std::uint8_t, 8> rom{};
    int lastZero = 0;
    bool broke = false;
    for (int n = 0; n < 64; ++n) {
      const int id = wire_.touchBit(1);
      const int cmp = wire_.touchBit(1);
      if (id && cmp) {
        broke = true;
        break;
      }
      int dir = id;
      if (!id && !cmp) {
        const int position = n + 1;
        // Below the last discrepancy the previous ROM's way is followed, at it 1, above it 0. With
        // lastDiscrepancy 5, bits 0 to 3 copy the previous ROM, bit 4 goes 1, later discrepancies
        // go 0.
        if (position < lastDiscrepancy) dir = (last[static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1;
        else dir = position == lastDiscrepancy ? 1 : 0;
        if (!dir) lastZero = position;
      }
      wire_.touchBit(dir);
      if (dir) rom[static_cast<std::size_t>(n / 8)] |= static_cast<std::uint8_t>(1 << (n % 8));
    }
    // The partial ROM of a broken pass is discarded; ROMs from earlier passes stay.
    if (broke) break;
    ids.push_back(rom);
    last = rom;
    lastDiscrepancy = lastZero;
    // No 0 taken at a discrepancy means no branch is left to explore.
    lastDevice = lastZero == 0;
  }
  // The kernel attaches what it found.
  for (const auto& id : ids)
    if (std::find(slaves_.begin(), slaves_.end(), id) == slaves_.end()) slaves_.push_back(id);
  // Every ROM found in this search is returned in search order, also those already attached
  // before.
  return ids;
}

}  // namespace sim
