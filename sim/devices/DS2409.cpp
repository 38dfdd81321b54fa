// DS2409 MicroLAN coupler (family 0x1F): Main and Aux branches, one on at a time, with the
// confirmation bytes of its control functions, the smart-on reset stimulus and presence
// byte, the status byte and the activity latches.
#include "sim/Bus.h"

namespace sim {

namespace {

constexpr std::uint8_t kStatusReadWrite = 0x5A;
constexpr std::uint8_t kAllLinesOff = 0x66;
constexpr std::uint8_t kDischargeLines = 0x99;
constexpr std::uint8_t kDirectOnMain = 0xA5;
constexpr std::uint8_t kSmartOnMain = 0xCC;
constexpr std::uint8_t kSmartOnAux = 0x33;

// Holding the branches low this long powers parasite devices down.
constexpr double kDischargePowerCycleSeconds = 0.100;

// Status info byte bits.
constexpr std::uint8_t kMainInactive = 0x01;
constexpr std::uint8_t kMainLevel = 0x02;
constexpr std::uint8_t kAuxInactive = 0x04;
constexpr std::uint8_t kAuxLevel = 0x08;
constexpr std::uint8_t kMainEvent = 0x10;
constexpr std::uint8_t kAuxEvent = 0x20;

void BothOff(Network::Impl& net, Coupler& c) {
  c.mainOn = false;
  c.auxOn = false;
  net.reachDirty = true;
}

// Every control command ends a discharge; a long one has powered the branches down.
void EndDischarge(Network::Impl& net, Device& d) {
  Coupler& c = d.coupler;
  if (!c.discharging) return;
  c.discharging = false;
  if (net.Now() - c.dischargeStart >= kDischargePowerCycleSeconds) Ds2409PowerCycleBehind(net, d);
}

std::uint8_t InfoByte(const Coupler& c) {
  std::uint8_t info = 0;
  if (!c.mainOn) info |= kMainInactive;
  if (!c.auxOn) info |= kAuxInactive;
  // The sensed level of a decoupled output: pulled high, or low while discharging.
  if (!c.mainOn && !c.discharging) info |= kMainLevel;
  if (!c.auxOn && !c.discharging) info |= kAuxLevel;
  if (c.mainEvent) info |= kMainEvent;
  if (c.auxEvent) info |= kAuxEvent;
  const bool manual = (c.control & 0x20) != 0;
  if (manual ? (c.control & 0x80) : (c.control & 0x40)) info |= 0x40;
  if (manual) info |= 0x80;
  return info;
}

void Confirm(Device& d, std::uint8_t byte) { StartTransmit(d, &byte, 1, Phase::Idle); }

}  // namespace

void Ds2409PowerOn(Network::Impl& net, Device& d) {
  Coupler& c = d.coupler;
  BothOff(net, c);
  c.mainEvent = c.auxEvent = false;
  c.control = 0;  // auto-control, control output with Main
  c.discharging = false;
  c.connectAfterTx = 0;
}

void Ds2409Byte(Network::Impl& net, Device& d, std::uint8_t byte) {
  Coupler& c = d.coupler;
  if (!d.haveCmd) {
    d.haveCmd = true;
    d.cmd = byte;
    d.argCount = 0;
    c.connectAfterTx = 0;
    switch (byte) {
      case kStatusReadWrite: return;  // the control byte follows
      case kAllLinesOff:
        EndDischarge(net, d);
        BothOff(net, c);
        c.mainEvent = c.auxEvent = false;
        Confirm(d, kAllLinesOff);
        return;
      case kDischargeLines:
        BothOff(net, c);
        c.discharging = true;
        c.dischargeStart = net.Now();
        Confirm(d, kDischargeLines);
        return;
      case kDirectOnMain:
        EndDischarge(net, d);
        // Connected at once: no reset is made on Main, and a master may go on to its own
        // reset without reading the confirmation.
        c.auxOn = false;
        c.mainOn = true;
        net.reachDirty = true;
        Confirm(d, kDirectOnMain);
        return;
      case kSmartOnMain:
      case kSmartOnAux:
        EndDischarge(net, d);
        BothOff(net, c);
        return;  // eight slots of reset stimulus follow
      default: d.phase = Phase::Idle; return;
    }
  }
  switch (d.cmd) {
    case kStatusReadWrite: {
      EndDischarge(net, d);
      if ((byte & 0x18) == 0) c.control = static_cast<std::uint8_t>(byte & 0xE0);
      const std::uint8_t info = InfoByte(c);
      const std::uint8_t answer[2] = {info, info};
      StartTransmit(d, answer, 2, Phase::Idle);
      return;
    }
    case kSmartOnMain:
    case kSmartOnAux: {
      // The stimulus became a reset on the branch; its devices' presence is reported,
      // then the command byte confirms, and only then is the branch connected.
      const bool aux = d.cmd == kSmartOnAux;
      const bool presence = net.ResetSegment(aux ? c.aux : c.main);
      const std::uint8_t answer[2] = {static_cast<std::uint8_t>(presence ? 0x00 : 0xFF), d.cmd};
      c.connectAfterTx = aux ? 2 : 1;
      StartTransmit(d, answer, 2, Phase::Idle);
      return;
    }
    default: d.phase = Phase::Idle; return;
  }
}

void Ds2409TxDone(Network::Impl& net, Device& d) {
  Coupler& c = d.coupler;
  if (c.connectAfterTx == 0) return;
  c.mainOn = c.connectAfterTx == 1;
  c.auxOn = c.connectAfterTx == 2;
  c.connectAfterTx = 0;
  net.reachDirty = true;
}

void Ds2409PowerCycleBehind(Network::Impl& net, Device& d) {
  // Parasite devices on either branch (and behind couplers there) lose their power.
  for (Device& other : net.devices) {
    if (other.power == Power::External) continue;
    SegmentId s = other.segment;
    while (s != 0) {
      const Segment& seg = net.segments[static_cast<std::size_t>(s)];
      if (seg.coupler >= 0 && &net.devices[static_cast<std::size_t>(seg.coupler)] == &d) {
        net.PowerOn(other);
        break;
      }
      s = net.devices[static_cast<std::size_t>(seg.coupler)].segment;
    }
  }
}

}  // namespace sim
