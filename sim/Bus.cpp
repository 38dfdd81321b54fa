// The slot engine of the simulated bus: wired-AND time slots, resets and presence,
// which devices the adapter reaches through the coupler branches, bus time and the
// transcript. Everything a device says follows from what it drives in a slot.
#include <algorithm>
#include <cmath>

#include "sim/Bus.h"

namespace sim {

namespace {

// A DS2480B at 9600 baud: ten bit times of the serial line for every byte.
constexpr double kUartByteSeconds = 10.0 / 9600.0;
// Its 1-Wire reset: 512 us low and 584 us high on the wire.
constexpr double kDs2480bResetWire = 512e-6 + 584e-6;
// Standard-speed 1-Wire: a 70 us slot, a 480 us reset low and 480 us high.
constexpr double kStandardSlot = 70e-6;
constexpr double kStandardReset = 960e-6;

// Seconds from one local time to another, days counted as 86400 s each; from day 46000 at 86399 s
// to day 46001 at 1 s gives 86400 + (1 - 86399) = 2.
double Elapsed(const kelvix::LocalTime& from, const kelvix::LocalTime& to) {
  return (to.day - from.day) * 86400.0 + (to.seconds - from.seconds);
}

}  // namespace

// Moves the state on by a fixed odd step, then scrambles a copy with xor-shifts and multiplies, so
// a given seed always yields the same sequence.
std::uint64_t Rng::Next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales them by 2^-53, so the result lies in [0, 1) and never reaches
// 1.0.
double Rng::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

// Now counts from this construction time. Segment 0 is the adapter's own line; SegmentReachable
// stops climbing there, so devices on it are always reachable while plugged.
Network::Impl::Impl(kelvix::Clock& c) : clock(c), epoch(c.Now()) { segments.push_back(Segment{}); }

// Inside a CallScope the clock has not slept yet, so time is the scope's start plus the bus time
// charged since; this lets transfers see time advance within one call.
double Network::Impl::Now() const {
  if (callDepth > 0) return callBase + pending;
  return Elapsed(epoch, clock.Now());
}

// Wraps at midnight: with epoch.seconds 36000 and Now() 51000 it gives 87000 mod 86400 = 600.
double Network::Impl::TimeOfDay() const { return std::fmod(epoch.seconds + Now(), 86400.0); }

// Pending time is slept when the outermost CallScope closes; busTime only grows and counts
// transfers, not conversion waits.
void Network::Impl::Charge(double seconds) {
  pending += seconds;
  busTime += seconds;
}

void Network::Impl::Log(std::string line) {
  if (transcript.enabled && !quiet) transcript.lines.push_back(std::move(line));
}

// Reseeds whenever faults.seed differs from the seed last used, so setting a seed restarts the
// same error sequence.
double Network::Impl::Random() {
  if (faults.seed != rngSeed) {
    rngSeed = faults.seed;
    rng.state = faults.seed;
  }
  return rng.Uniform();
}

// Only the outermost scope takes the clock base and clears pending; nested calls add to the same
// total.
CallScope::CallScope(Network::Impl& impl) : impl_(impl) {
  if (impl_.callDepth++ == 0) {
    impl_.callBase = Elapsed(impl_.epoch, impl_.clock.Now());
    impl_.pending = 0.0;
  }
}

// The outermost scope sleeps the whole charged bus time in one step, which on a virtual clock
// moves virtual time on by exactly that amount.
CallScope::~CallScope() {
  if (--impl_.callDepth == 0 && impl_.pending > 0.0) {
    const double seconds = impl_.pending;
    impl_.pending = 0.0;
    impl_.clock.Sleep(seconds);
  }
}

// Climbs from the segment towards the line; each coupler on the way must be plugged and have the
// branch it feeds (aux or main) switched on.
bool Network::Impl::SegmentReachable(SegmentId s) const {
  while (s != 0) {
    const Segment& seg = segments[static_cast<std::size_t>(s)];
    const Device& c = devices[static_cast<std::size_t>(seg.coupler)];
    if (!c.plugged) return false;
    if (!(seg.aux ? c.coupler.auxOn : c.coupler.mainOn)) return false;
    s = c.segment;
  }
  return true;
}

// Rebuilds both lists in device order: reachable holds plugged devices with an open path, active
// those of them not idle.
void Network::Impl::Refresh() {
  reachable.clear();
  active.clear();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Device& d = devices[i];
    if (!d.plugged || !SegmentReachable(d.segment)) continue;
    reachable.push_back(static_cast<DeviceId>(i));
    if (d.phase != Phase::Idle) active.push_back(static_cast<DeviceId>(i));
  }
  reachDirty = false;
}

namespace {

void StartListening(Device& d) {
  d.phase = Phase::RomCommand;
  d.bitPos = 0;
  d.rxByte = 0;
  d.searchStep = 0;
  d.haveCmd = false;
  d.argCount = 0;
  d.txLen = 0;
  d.txBit = 0;
}

}  // namespace

// Scheduled outages are applied first so the presence answer matches the current time. A DS2480B
// reset costs 3 * 10/9600 s + 1.096 ms, about 4.22 ms; standard speed costs 0.96 ms.
bool Network::Impl::Reset() {
  if (strongPullup) SetPullup(false);
  if (!outages.empty()) ApplyOutages();
  if (reachDirty) Refresh();
  for (DeviceId id : reachable) StartListening(devices[static_cast<std::size_t>(id)]);
  active = reachable;
  Charge(timing == BusTiming::Ds2480b9600 ? 3 * kUartByteSeconds + kDs2480bResetWire : kStandardReset);
  const bool presence = !reachable.empty();
  Log(presence ? "reset presence" : "reset none");
  return presence;
}

// Restarts only devices on segment s or below it: each device's path is climbed until it meets s,
// failing at an unplugged or switched-off coupler. No bus time is charged, and reachDirty makes
// the next Slot rebuild active.
bool Network::Impl::ResetSegment(SegmentId s) {
  bool presence = false;
  for (Device& d : devices) {
    if (!d.plugged) continue;
    SegmentId seg = d.segment;
    bool path = true;
    while (seg != s && seg != 0) {
      const Segment& up = segments[static_cast<std::size_t>(seg)];
      const Device& c = devices[static_cast<std::size_t>(up.coupler)];
      if (!c.plugged || !(up.aux ? c.coupler.auxOn : c.coupler.mainOn)) {
        path = false;
        break;
      }
      seg = c.segment;
    }
    if (!path || seg != s) continue;
    StartListening(d);
    presence = true;
  }
  reachDirty = true;
  return presence;
}

// Wired-AND: every active device drives first and any 0 pulls the line low; only then do all
// devices sample, so each one sees the same final level.
int Network::Impl::Slot(int masterBit) {
  if (strongPullup) SetPullup(false);  // any traffic ends the strong pull-up
  if (reachDirty) Refresh();
  int line = masterBit;
  for (DeviceId id : active) {
    if (RomDrive(*this, devices[static_cast<std::size_t>(id)]) == 0) {
      line = 0;
      if (transcript.enabled && std::find(answered.begin(), answered.end(), id) == answered.end())
        answered.push_back(id);
    }
  }
  for (std::size_t i = 0; i < active.size(); ++i) RomSample(*this, devices[static_cast<std::size_t>(active[i])], line);
  // When reachDirty is set, the next Refresh rebuilds active anyway, so pruning idle devices is
  // skipped.
  if (!reachDirty) {
    std::erase_if(active, [this](DeviceId id) { return devices[static_cast<std::size_t>(id)].phase == Phase::Idle; });
  }
  int sampled = line;
  // Read errors flip only the master's sample of a read slot (master bit 1); the devices have
  // already seen the true level.
  if (masterBit == 1 && faults.readBitErrorRate > 0.0 && Random() < faults.readBitErrorRate) sampled ^= 1;
  return sampled;
}

// Bits go least significant first: sending 0xFF while a device pulls bit 0 low returns 0xFE,
// logged as "read FE". Each byte costs 10/9600 s over the DS2480B or 8 * 70 us at standard speed.
std::uint8_t Network::Impl::Byte(std::uint8_t out) {
  answered.clear();
  std::uint8_t in = 0;
  for (int bit = 0; bit < 8; ++bit) in = static_cast<std::uint8_t>(in | (Slot((out >> bit) & 1) << bit));
  Charge(timing == BusTiming::Ds2480b9600 ? kUartByteSeconds : 8 * kStandardSlot);
  if (transcript.enabled && !quiet) {
    std::string line = out == 0xFF ? "read " + HexByte(in)
                       : in == out ? "write " + HexByte(out)
                                   : "touch " + HexByte(out) + "->" + HexByte(in);
    for (std::size_t i = 0; i < answered.size(); ++i)
      line += (i == 0 ? " from " : ",") + RomText(devices[static_cast<std::size_t>(answered[i])].rom);
    Log(line);
  }
  // A pull-up primed for this byte engages only after its last slot.
  if (primedAfterByte) {
    primedAfterByte = false;
    strongPullup = true;
    Log("level strong");
  }
  CheckPower();
  return in;
}

// Clears both primes whatever the request; turning the pull-up off lets devices short of power
// brown out.
void Network::Impl::SetPullup(bool on) {
  primedAfterByte = false;
  primedAfterBit = false;
  if (strongPullup != on) Log(on ? "level strong" : "level normal");
  strongPullup = on;
  if (!on) CheckPower();
}

void Network::Impl::CheckPower() {
  for (DeviceId id : brownouts) {
    Device& d = devices[static_cast<std::size_t>(id)];
    ThermoUpdate(*this, d);
    if (ThermoNeedsPower(d) && !strongPullup) ThermoBrownout(d);
  }
}

// The model is brought to its power-on state, and reachDirty is set because the device's phase
// changed.
void Network::Impl::PowerOn(Device& d) {
  // What finished before the power went stays done (an EEPROM write, a conversion).
  if (d.model == Model::DS18B20 || d.model == Model::DS18S20) ThermoUpdate(*this, d);
  d.phase = Phase::Idle;
  d.haveCmd = false;
  d.txLen = 0;
  switch (d.model) {
    case Model::DS18B20: Ds18b20PowerOn(d); break;
    case Model::DS18S20: Ds18s20PowerOn(d); break;
    case Model::DS2438: Ds2438PowerOn(*this, d); break;
    case Model::DS2409: Ds2409PowerOn(*this, d); break;
    case Model::Generic: break;
  }
  reachDirty = true;
}

void Network::Impl::Unplug(Device& d) {
  d.plugged = false;
  reachDirty = true;
}

void Network::Impl::Plug(Device& d) {
  if (d.plugged) return;
  d.plugged = true;
  PowerOn(d);
  // A device arriving on an inactive coupler output pulls it low with its presence
  // pulse, which the coupler latches as activity.
  const Segment& seg = segments[static_cast<std::size_t>(d.segment)];
  // Segments whose coupler index is negative have no coupler output to latch.
  if (seg.coupler >= 0) {
    Coupler& c = devices[static_cast<std::size_t>(seg.coupler)].coupler;
    if (seg.aux && !c.auxOn) c.auxEvent = true;
    if (!seg.aux && !c.mainOn) c.mainEvent = true;
  }
}

// A device is out while now lies in [from, to) of any of its outages. outBySchedule makes each
// change happen once, and it only plugs back devices this schedule unplugged.
void Network::Impl::ApplyOutages() {
  const double now = Now();
  for (const Outage& o : outages) {
    bool out = false;  // any of the device's outages covers now
    for (const Outage& other : outages)
      if (other.device == o.device && now >= other.from && now < other.to) out = true;
    const auto it = std::find(outBySchedule.begin(), outBySchedule.end(), o.device);
    Device& d = devices[static_cast<std::size_t>(o.device)];
    if (out && it == outBySchedule.end()) {
      outBySchedule.push_back(o.device);
      Unplug(d);
      Log("unplugged " + RomText(d.rom));
    } else if (!out && it != outBySchedule.end()) {
      outBySchedule.erase(it);
      Plug(d);
      Log("plugged " + RomText(d.rom));
    }
  }
}

// Upper-case, high nibble first: 0x3A gives "3A".
std::string HexByte(std::uint8_t b) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[b >> 4], digits[b & 0x0F]};
}

}  // namespace sim
