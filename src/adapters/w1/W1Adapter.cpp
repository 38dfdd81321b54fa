// The kernel 1-Wire master: the w1 netlink messages and the primitives over them.
#include "adapters/w1/W1Adapter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "adapters/Abandon.h"
#include "adapters/SearchState.h"

namespace kelvix {

namespace {

// include/uapi/linux/connector.h and drivers/w1/w1_netlink.h.
constexpr std::uint32_t kCnW1Idx = 3, kCnW1Val = 1;
constexpr std::uint16_t kNlmsgDone = 3;
// Header sizes in bytes (netlink, connector message, w1 message, w1 command); a request nests them
// in that order.
constexpr std::size_t kNlHeader = 16, kCnHeader = 20, kW1MsgHeader = 12, kW1CmdHeader = 4;
constexpr std::uint8_t kW1MasterCmd = 4, kW1ListMasters = 6;
constexpr std::uint8_t kCmdSearch = 2, kCmdTouch = 4, kCmdReset = 5;
// The errno for a missing device, which a refused message's status carries when the master has
// gone.
constexpr int kEnodev = 19;
constexpr std::uint8_t kNoPresence = 0xFF;  // RESET's status when nobody answered
constexpr std::uint8_t kIdChipFamily = 0x81;
constexpr std::int16_t kPortTypeKernel = 7;
// Upper bound on a request's size; Run refuses larger batches without sending them.
constexpr std::size_t kMaxPayload = 16384;

// Raw copies in host byte order, as netlink uses. The caller must make sure that at plus sizeof(T)
// fits within the vector; memcpy keeps misaligned offsets harmless.
template <typename T>
void Put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}
template <typename T>
T Get(const std::vector<std::uint8_t>& in, std::size_t at) {
  T value{};
  std::memcpy(&value, in.data() + at, sizeof value);
  return value;
}

// A netlink datagram carrying one connector message with one w1 message.
std::vector<std::uint8_t> Datagram(std::uint32_t seq, std::uint8_t type, std::uint32_t master,
                                   const std::vector<std::uint8_t>& w1Payload) {
  // Example: a one-byte TOUCH payload is 5 bytes (4 header, 1 data), so w1Len is 17 and the
  // datagram is 16 + 20 + 17 = 53 bytes.
  const std::size_t w1Len = kW1MsgHeader + w1Payload.size();
  std::vector<std::uint8_t> out(kNlHeader + kCnHeader + w1Len, 0);
  // Netlink header: total length at 0, type at 4, sequence at 8; flags and port stay zero.
  Put<std::uint32_t>(out, 0, static_cast<std::uint32_t>(out.size()));
  Put<std::uint16_t>(out, 4, kNlmsgDone);
  Put<std::uint32_t>(out, 8, seq);
  std::size_t cn = kNlHeader;
  // The connector id (index, value) selects the kernel's w1 handler; seq is repeated here so that
  // replies can be matched to the request.
  Put<std::uint32_t>(out, cn + 0, kCnW1Idx);
  Put<std::uint32_t>(out, cn + 4, kCnW1Val);
  Put<std::uint32_t>(out, cn + 8, seq);
  Put<std::uint32_t>(out, cn + 12, 0);  // ack: status replies carry it back
  Put<std::uint16_t>(out, cn + 16, static_cast<std::uint16_t>(w1Len));
  const std::size_t msg = cn + kCnHeader;
  // w1 message header: type, status (left 0), payload length at 2, and the master's number at 4.
  out[msg] = type;
  Put<std::uint16_t>(out, msg + 2, static_cast<std::uint16_t>(w1Payload.size()));
  Put<std::uint32_t>(out, msg + 4, master);
  std::copy(w1Payload.begin(), w1Payload.end(), out.begin() + static_cast<std::ptrdiff_t>(msg + kW1MsgHeader));
  return out;
}

// One w1 message found in a reply.
struct Reply {
  // seq and ack come from the enclosing connector header and are shared by every w1 message inside
  // it.
  std::uint32_t seq = 0, ack = 0;
  std::uint8_t type = 0, status = 0;
  std::size_t msgLen = 0;
  // False when the body is too short for a command header; Run reads that as the whole message
  // being refused.
  bool hasCmd = false;
  std::uint8_t cmd = 0;
  std::vector<std::uint8_t> data;  // the command's data, or the message's (list of masters)
};

// Every w1 message of a datagram (a bundled one carries several connector messages).
std::vector<Reply> Parse(const std::vector<std::uint8_t>& in) {
  std::vector<Reply> replies;
  if (in.size() < kNlHeader) return replies;
  // The header's length is clamped to what arrived, so a short datagram cannot make the walk read
  // past its end.
  const std::size_t nlLen = std::min<std::size_t>(Get<std::uint32_t>(in, 0), in.size());
  std::size_t cn = kNlHeader;
  while (cn + kCnHeader <= nlLen) {
    const auto idx = Get<std::uint32_t>(in, cn), val = Get<std::uint32_t>(in, cn + 4);
    const auto seq = Get<std::uint32_t>(in, cn + 8);
    const auto ack = Get<std::uint32_t>(in, cn + 12);
    const std::size_t cnLen = Get<std::uint16_t>(in, cn + 16);
    const std::size_t end = cn + kCnHeader + cnLen;
    // The walk stops, keeping what it has found, at the first connector message that overruns the
    // datagram or is not for w1.
    if (end > nlLen || idx != kCnW1Idx || val != kCnW1Val) break;
    std::size_t msg = cn + kCnHeader;
    while (msg + kW1MsgHeader <= end) {
      Reply r;
      r.seq = seq;
      r.ack = ack;
      r.type = in[msg];
      r.status = in[msg + 1];
      r.msgLen = Get<std::uint16_t>(in, msg + 2);
      const std::size_t body = msg + kW1MsgHeader;
      if (body + r.msgLen > end) break;
      // A master list has no command header: its body is the masters' 4-byte numbers.
      if (r.type == kW1ListMasters) {
        r.data.assign(in.begin() + static_cast<std::ptrdiff_t>(body),
                      in.begin() + static_cast<std::ptrdiff_t>(body + r.msgLen));
      } else if (r.msgLen >= kW1CmdHeader) {
        r.hasCmd = true;
        r.cmd = in[body];
        // Only the message's first command is read. Its data length is clamped to the message
        // body, so a header that claims more cannot overrun it.
        const std::size_t dataLen = std::min<std::size_t>(Get<std::uint16_t>(in, body + 2), r.msgLen - kW1CmdHeader);
        r.data.assign(in.begin() + static_cast<std::ptrdiff_t>(body + kW1CmdHeader),
                      in.begin() + static_cast<std::ptrdiff_t>(body + kW1CmdHeader + dataLen));
      }
      replies.push_back(std::move(r));
      // The next message starts after this one's body; an empty body still advances by the 12-byte
      // header.
      msg = body + replies.back().msgLen;
    }
    cn = end;
  }
  return replies;
}

// True when a's family byte sorts before family in search order, comparing from bit 0 upward.
// Example: 0x10 against 0x28 first differs at bit 3 (0 against 1), so 0x10 comes first; equal
// bytes give false.
bool Before(const std::array<std::uint8_t, 8>& a, std::uint8_t family) {
  // The search's order is the ROM read from bit 0 upward; only the family byte matters here.
  for (int n = 0; n < 8; ++n) {
    const int x = (a[0] >> n) & 1, y = (family >> n) & 1;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace

std::vector<std::uint32_t> ListW1Masters(NetlinkChannel& channel, std::string& message) {
  // One counter serves every call, so each list request has its own seq; the first call sends
  // 0x4B01.
  static std::uint32_t seq = 0x4B00;
  ++seq;
  std::vector<std::uint32_t> masters;
  if (!channel.Send(Datagram(seq, kW1ListMasters, 0, {}))) {
    message = "cannot send to the kernel's 1-Wire interface";
    return masters;
  }
  // Reads up to 16 datagrams, waiting up to half a second for each, looking for the reply to this
  // seq while skipping events and other traffic. A silent or failed channel ends the wait at once.
  for (int tries = 0; tries < 16; ++tries) {
    std::vector<std::uint8_t> in;
    const int got = channel.Receive(in, 0.5);  // the kernel answers this one at once
    if (got <= 0) break;
    for (const Reply& r : Parse(in)) {
      if (r.seq != seq || r.type != kW1ListMasters) continue;
      // A reply naming no masters returns an empty list and leaves message empty, which lets
      // Connect tell it apart from a failure.
      for (std::size_t i = 0; i + 4 <= r.data.size(); i += 4) masters.push_back(Get<std::uint32_t>(r.data, i));
      return masters;
    }
  }
  message = "the kernel's 1-Wire interface does not answer (is the wire module loaded?)";
  return masters;
}

W1Adapter::W1Adapter(W1Options options, NetlinkOpener opener)
    : BusMaster(kPortTypeKernel, options.recoverHoldOffSeconds, options.report, options.seconds),
      options_(std::move(options)),
      opener_(std::move(opener)) {}

W1Adapter::~W1Adapter() { EndSessionAtExit(); }

std::string W1Adapter::Who() const {
  return "kernel 1-Wire master" + (master_ ? " " + std::to_string(master_) : std::string());
}

// An open channel is kept across calls and reopened only after it was dropped. A failed listing
// drops it, so the next try opens afresh; a listing with no masters, or without the master asked
// for, keeps it.
bool W1Adapter::Connect() {
  connected_ = false;
  if (!channel_) {
    std::string message;
    channel_ = opener_(message);
    if (!channel_) {
      Note(message);
      return false;
    }
  }
  std::string message;
  const auto masters = ListW1Masters(*channel_, message);
  if (!message.empty()) {
    Note(message);
    channel_.reset();
    return false;
  }
  if (masters.empty()) {
    Note("the kernel has no 1-Wire bus master (load w1-gpio, ds2482 or ds2490, or plug the adapter in)");
    return false;
  }
  // Option 0 takes the first master listed; any other value must be one the kernel lists.
  if (options_.master == 0) {
    master_ = masters.front();
  } else if (std::find(masters.begin(), masters.end(), options_.master) != masters.end()) {
    master_ = options_.master;
  } else {
    std::string list;
    for (auto m : masters) list += (list.empty() ? "" : ", ") + std::to_string(m);
    Note("kernel 1-Wire master " + std::to_string(options_.master) + " not found (the kernel has " + list + ")");
    return false;
  }
  // Only a full success marks the adapter connected, which InStep needs along with a channel.
  connected_ = true;
  ClearProblem();
  return true;
}

// Marks the adapter disconnected after the failure is reported, so InStep stays false until
// Recover, which is Connect, succeeds.
void W1Adapter::Lost(const std::string& why) {
  Fail(why);
  connected_ = false;
  ForgetPullup();
}

// Sends all the commands as one w1 master message and collects each command's data and status, in
// order. status starts at -1 and ok at false, so any failure leaves the unanswered commands at -1.
W1Adapter::Answer W1Adapter::Run(const std::vector<Command>& commands) {
  Answer answer;
  answer.status.assign(commands.size(), -1);
  answer.data.resize(commands.size());
  std::vector<std::uint8_t> payload;
  for (const Command& c : commands) {
    const std::size_t at = payload.size();
    // Each command is a 4-byte header (the cmd, a reserved byte, the data length at 2) followed by
    // its data.
    payload.resize(at + kW1CmdHeader + c.data.size(), 0);
    payload[at] = c.cmd;
    Put<std::uint16_t>(payload, at + 2, static_cast<std::uint16_t>(c.data.size()));
    std::copy(c.data.begin(), c.data.end(), payload.begin() + static_cast<std::ptrdiff_t>(at + kW1CmdHeader));
  }
  // An oversized batch is refused before sending; ok stays false and the connection is left as it
  // was.
  if (payload.size() + kW1MsgHeader + kCnHeader > kMaxPayload) return answer;
  // seq_ starts at 1, so the first request carries 2 and its data replies come back with ack 3.
  const std::uint32_t seq = ++seq_;
  if (!channel_->Send(Datagram(seq, kW1MasterCmd, master_, payload))) {
    channel_.reset();
    Lost("cannot send to the kernel");
    return answer;
  }
  // Replies come in order: each command's data (possibly in parts), then its status.
  // One deadline for the whole answer: events and late replies in between do not extend it.
  const double deadline = Seconds() + options_.replyTimeoutSeconds;
  std::size_t done = 0;
  bool heard = false;
  // Example, RESET then a two-byte TOUCH: RESET's status arrives (done 1), then TOUCH's data with
  // ack seq + 1 is appended, then TOUCH's status arrives (done 2).
  while (done < commands.size()) {
    std::vector<std::uint8_t> in;
    const int got = channel_->Receive(in, std::max(0.0, deadline - Seconds()));
    if (got < 0) {
      channel_.reset();
      Lost("the kernel's 1-Wire interface went away");
      return answer;
    }
    if (got == 0) {
      // A timeout is reported by its cause: a stop in progress, an answer cut off after some
      // commands, or no reply at all.
      if (AdapterWaitsAbandoned()) Lost("stopped waiting for the kernel: the program is stopping");
      else if (heard)
        Lost("the kernel's answer stopped part-way (" + std::to_string(done) + " of " +
             std::to_string(commands.size()) + " commands answered)");
      else
        Lost("no answer from the kernel");
      return answer;
    }
    for (const Reply& r : Parse(in)) {
      if (r.seq != seq || r.type != kW1MasterCmd) continue;  // an event, or a late reply
      if (!r.hasCmd) {
        // The message itself was refused (the master is gone, or the request was bad).
        answer.gone = r.status == kEnodev;
        Lost(answer.gone ? "the bus master went away" : "the kernel refused the request (error " +
                                                            std::to_string(r.status) + ")");
        return answer;
      }
      if (done >= commands.size()) break;
      // A reply for a command other than the one awaited is skipped, so answers are taken strictly
      // in command order.
      if (r.cmd != commands[done].cmd) continue;
      heard = true;
      // Data replies are acknowledged with seq + 1, status replies with the request's ack (0).
      if (r.ack == seq + 1) {
        auto& d = answer.data[done];
        d.insert(d.end(), r.data.begin(), r.data.end());
      } else {
        answer.status[done] = r.status;
        ++done;
      }
    }
  }
  answer.ok = true;
  return answer;
}

// Returns 1 when Connect finds the master, and kErrNoDriver otherwise.
std::int32_t W1Adapter::Open() { return Connect() ? 1 : kErrNoDriver; }

// Dropping the channel closes it; the next Connect opens a new one.
void W1Adapter::Close() {
  channel_.reset();
  connected_ = false;
}

std::int16_t W1Adapter::SetUp() {
  if (!Ready()) return 0;
  // Any failed exchange counts as a failed set-up (0).
  const Answer a = Run({{kCmdReset, {}}});
  if (!a.ok) return 0;
  // A short and an empty line look alike here: the interface reports presence or none.
  return (a.status[0] == 0 || a.status[0] == kNoPresence) ? 1 : 0;
}

std::int16_t W1Adapter::Touch(std::uint8_t byte, bool) {
  const Answer a = Run({{kCmdTouch, {byte}}});
  // Success needs status 0 and exactly one byte back. A failure inside Run was already reported
  // there, so it is not reported twice.
  if (!a.ok || a.status[0] != 0 || a.data[0].size() != 1) {
    if (a.ok) Fail("touch failed (error " + std::to_string(a.status[0]) + ")");
    return kErrComFailure;
  }
  return a.data[0][0];
}

std::int16_t W1Adapter::ResetAndBlock(std::uint8_t* buffer, std::int16_t count, bool,
                                      const std::vector<std::uint8_t>&, std::uint8_t*) {
  // One request carries the reset and, when count is positive, the whole block as a single TOUCH,
  // so both cost one round trip.
  std::vector<Command> commands{{kCmdReset, {}}};
  if (count > 0) commands.push_back({kCmdTouch, std::vector<std::uint8_t>(buffer, buffer + count)});
  const Answer a = Run(commands);
  if (!a.ok) return kErrComFailure;
  // No presence maps to kErrNoDevice without reporting a failure; any other non-zero status is a
  // failure.
  if (a.status[0] == kNoPresence) return kErrNoDevice;
  if (a.status[0] != 0) {
    Fail("reset failed (error " + std::to_string(a.status[0]) + ")");
    return kErrComFailure;
  }
  if (count == 0) return 0;
  // The block must come back whole, one byte per byte sent, before it overwrites buffer.
  if (a.status[1] != 0 || a.data[1].size() != static_cast<std::size_t>(count)) {
    Fail("touch failed (error " + std::to_string(a.status[1]) + ")");
    return kErrComFailure;
  }
  std::copy(a.data[1].begin(), a.data[1].end(), buffer);
  return count;
}

std::string W1Adapter::NoStrongPullupNote() const {
  // The netlink interface has no strong pull-up (the kernel gives one only to its own
  // family drivers).
  return "kernel 1-Wire master: no strong pull-up over netlink; parasite-powered sensors need VDD "
         "(see docs/adapters.md, \"Real hardware\")";
}

// First and Family starts run the kernel's search and keep its ROMs; Next only hands out the next
// ROM kept. Returns 1 with the ROM copied into state, or 0 when none are left, which also empties
// the list.
std::int16_t W1Adapter::SearchPass(std::uint8_t* state, SearchStart start) {
  // The kernel runs the whole search at once; its results are handed out one a pass.
  if (start != SearchStart::Next) {
    const Answer a = Run({{kCmdSearch, {}}});
    if (!a.ok) return kErrComFailure;
    if (a.status[0] != 0) {
      Fail("search failed (error " + std::to_string(a.status[0]) + ")");
      return kErrComFailure;
    }
    found_.clear();
    for (std::size_t i = 0; i + 8 <= a.data[0].size(); i += 8) {
      std::array<std::uint8_t, 8> rom{};
      std::copy_n(a.data[0].begin() + static_cast<std::ptrdiff_t>(i), 8, rom.begin());
      // Entries that fail search::RomIsWhole are dropped, and so is the ID chip's family.
      if (!search::RomIsWhole(rom.data()) || rom[0] == kIdChipFamily) continue;
      found_.push_back(rom);
    }
    next_ = 0;
    // Example: found families 0x10, 0x28, 0x28 with family 0x28: 0x10 sorts first and is skipped,
    // which leaves next_ at 1.
    if (start == SearchStart::Family) {
      // As the search algorithm would: the first device of the family, else the first after it.
      const std::uint8_t family = state[0];
      while (next_ < found_.size() && found_[next_][0] != family && Before(found_[next_], family)) ++next_;
    }
  }
  if (next_ >= found_.size()) {
    found_.clear();
    next_ = 0;
    return 0;
  }
  std::copy(found_[next_].begin(), found_[next_].end(), state);
  ++next_;
  return 1;
}

}  // namespace kelvix
