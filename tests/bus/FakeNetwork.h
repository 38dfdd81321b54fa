/*
 * A Network keeps every device in one list, each tied to the segment it hangs on, and a coupler's
 * state decides which of its two branch segments is connected. Reachable walks the connected
 * segments outward from segment 0 and sorts what it finds into search order. SimAdapter answers
 * the adapter calls from that list: TMFirst and TMNext take a fresh Reachable snapshot and move a
 * cursor over it, TMRom copies the ROM at the cursor, and TMBlockIO switches couplers. Any reply
 * byte a switching produces is held until the next TMTouchByte reads it.
 */
#pragma once
// A small stand-in for the simulated network, answering the twelve calls at the level of
// whole exchanges: segments, DS2409 couplers with Main and Aux, ROM search in 1-Wire
// search order. Same names as the simulator's, so a test can move to it unchanged.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/Adapter.h"
#include "bus/Clock.h"

namespace fake {

using Rom = std::array<std::uint8_t, 8>;
using SegmentId = int;
using DeviceId = int;

// The serial is stored lowest byte first in entries 1 to 6, and its top two bytes are dropped; for
// example, serial 0x0102 gives rom[1] = 0x02 and rom[2] = 0x01. Entry 7 is the CRC8 of the first
// seven entries, so the ROM passes a CRC check.
inline Rom MakeRom(std::uint8_t family, std::uint64_t serial) {
  Rom rom{};
  rom[0] = family;
  for (int i = 0; i < 6; ++i) rom[static_cast<std::size_t>(1 + i)] = static_cast<std::uint8_t>(serial >> (8 * i));
  std::uint8_t crc = 0;
  for (int i = 0; i < 7; ++i) crc = kelvix::Crc8Byte(crc, rom[static_cast<std::size_t>(i)]);
  rom[7] = crc;
  return rom;
}

struct Faults {
  bool adapterAbsent = false;
  bool setupFails = false;
};

class Network {
 public:
  explicit Network(kelvix::Clock&) {}
  SegmentId Line() const { return 0; }

  // Branch segment numbers come from one counter, so the first coupler gets Main 1 and Aux 2 and
  // the next gets 3 and 4. A main of 0 or more is what marks a device as a coupler in TMBlockIO.
  DeviceId AddDS2409(SegmentId segment, const Rom& rom) {
    const DeviceId id = Add(segment, rom);
    devices_[static_cast<std::size_t>(id)].main = ++segments_;
    devices_[static_cast<std::size_t>(id)].aux = ++segments_;
    return id;
  }
  SegmentId MainOf(DeviceId coupler) const { return devices_[static_cast<std::size_t>(coupler)].main; }
  SegmentId AuxOf(DeviceId coupler) const { return devices_[static_cast<std::size_t>(coupler)].aux; }
  DeviceId AddDS18B20(SegmentId segment, const Rom& rom) { return Add(segment, rom); }
  DeviceId AddDS18S20(SegmentId segment, const Rom& rom) { return Add(segment, rom); }
  DeviceId AddDS2438(SegmentId segment, const Rom& rom) { return Add(segment, rom); }
  DeviceId AddGeneric(SegmentId segment, const Rom& rom) { return Add(segment, rom); }
  const Rom& RomOf(DeviceId device) const { return devices_[static_cast<std::size_t>(device)].rom; }
  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  Faults& faults() { return faults_; }

  // The devices a reset reaches now, in search order (ROM bits compared first bit first).
  std::vector<DeviceId> Reachable() const {
    std::vector<DeviceId> found;
    // The loop uses an index because open grows while it is read. Each coupler opens at most one
    // branch, so the walk ends even though a reached coupler's branch is queued behind the
    // segments already open.
    std::vector<SegmentId> open{0};
    for (std::size_t k = 0; k < open.size(); ++k) {
      for (std::size_t i = 0; i < devices_.size(); ++i) {
        const auto& d = devices_[i];
        if (d.segment != open[k]) continue;
        found.push_back(static_cast<DeviceId>(i));
        if (d.state == 1) open.push_back(d.main);
        if (d.state == 2) open.push_back(d.aux);
      }
    }
    // Sorting by ROM bits makes the order independent of the order in which devices were added.
    std::sort(found.begin(), found.end(), [&](DeviceId a, DeviceId b) { return SearchKey(a) < SearchKey(b); });
    return found;
  }

  struct Device {
    Rom rom{};
    SegmentId segment = 0;
    SegmentId main = -1, aux = -1;
    int state = 0;  // coupler: 0 all off, 1 Main on, 2 Aux on
  };
  // The device list is public so that SimAdapter can change a coupler's state in place.
  std::vector<Device> devices_;

 private:
  DeviceId Add(SegmentId segment, const Rom& rom) {
    Device d;
    d.rom = rom;
    d.segment = segment;
    devices_.push_back(d);
    return static_cast<DeviceId>(devices_.size()) - 1;
  }
  // Bit 0 of entry 0 becomes the key's top bit, so the keys compare the ROM bits in the order a
  // search reads them. For example, family 0x10 sorts before 0x28 because 0x28 is the first to
  // have a set bit, at bit 3.
  std::uint64_t SearchKey(DeviceId id) const {
    std::uint64_t key = 0;
    for (int bit = 0; bit < 64; ++bit)
      if (devices_[static_cast<std::size_t>(id)].rom[static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1)
        key |= std::uint64_t{1} << (63 - bit);
    return key;
  }
  int segments_ = 0;
  Faults faults_;
};

class SimAdapter : public kelvix::Adapter {
 public:
  explicit SimAdapter(Network& network) : net_(network) {}
  std::int16_t TMReadDefaultPort(std::int16_t& n, std::int16_t& t) override {
    n = 1;
    t = 5;
    return 1;
  }
  std::int32_t TMExtendedStartSession(std::int16_t, std::int16_t, void*) override {
    // Handles count up from 1 over the adapter's life, and 0 means the start failed.
    return net_.faults().adapterAbsent ? 0 : ++handles_;
  }
  std::int16_t TMSetup(std::int32_t) override { return net_.faults().setupFails ? 0 : 1; }
  std::int16_t TMFirst(std::int32_t, std::uint8_t*) override {
    // TMFirst clears any family set before it rather than using it.
    order_ = net_.Reachable();
    current_ = 0;
    family_ = -1;
    return order_.empty() ? 0 : 1;
  }
  std::int16_t TMNext(std::int32_t, std::uint8_t*) override {
    // The snapshot is taken again on every call, so a coupler switched since TMFirst changes what
    // the cursor points at.
    order_ = net_.Reachable();
    if (order_.empty()) return 0;
    if (family_ >= 0) {
      // The search is steered towards the family; it lands on the nearest device.
      current_ = 0;
      for (std::size_t i = 0; i < order_.size(); ++i)
        if (net_.RomOf(order_[i])[0] == family_) { current_ = i; break; }
      family_ = -1;
      return 1;
    }
    // At the end the cursor is left where it is, so TMRom still reads the last device.
    if (current_ + 1 >= order_.size()) return 0;
    ++current_;
    return 1;
  }
  std::int16_t TMFamilySearchSetup(std::int32_t, std::uint8_t*, std::int16_t family) override {
    family_ = family;
    return 1;
  }
  std::int16_t TMRom(std::int32_t, std::uint8_t*, std::int16_t* rom) override {
    // TMRom answers -1 when the snapshot is empty.
    if (current_ >= order_.size()) return -1;
    const Rom& r = net_.RomOf(order_[current_]);
    for (int i = 0; i < 8; ++i) rom[i] = r[static_cast<std::size_t>(i)];
    return 1;
  }
  std::int16_t TMTouchByte(std::int32_t, std::int16_t) override {
    // A reply byte can be read only once; after that the read gives 0xFF until another block is
    // sent.
    const std::int16_t b = pending_;
    pending_ = 0xFF;
    return b;
  }
  std::int16_t TMBlockIO(std::int32_t, std::uint8_t* buf, std::int16_t n) override {
    // A block that no coupler answers leaves 0xFF for the next read.
    pending_ = 0xFF;
    const auto reach = net_.Reachable();
    // Only couplers reachable before this block are switched off; a coupler behind a branch that
    // is already closed keeps its state.
    if (n >= 2 && buf[0] == 0xCC && buf[1] == 0x66) {
      for (DeviceId id : reach) {
        auto& d = net_.devices_[static_cast<std::size_t>(id)];
        if (d.main >= 0) {
          d.state = 0;
          pending_ = 0x66;
        }
      }
    } else if (n >= 10 && buf[0] == 0x55) {
      // Entries 1 to 8 must equal the coupler's ROM and entry 9 is the command. Any command byte
      // is echoed as the reply, but only 0xA5 and 0x33 change the state, and 0x33 needs at least
      // 12 bytes.
      for (DeviceId id : reach) {
        auto& d = net_.devices_[static_cast<std::size_t>(id)];
        if (d.main < 0 || !std::equal(d.rom.begin(), d.rom.end(), buf + 1)) continue;
        if (buf[9] == 0xA5) d.state = 1;
        if (buf[9] == 0x33 && n >= 12) d.state = 2;
        pending_ = buf[9];
      }
    }
    return n;
  }
  std::int16_t TMOneWireLevel(std::int32_t, std::int16_t, std::int16_t, std::int16_t) override { return 0; }
  std::int16_t TMEndSession(std::int32_t) override { return 1; }

 private:
  Network& net_;
  std::vector<DeviceId> order_;
  std::size_t current_ = 0;
  int family_ = -1;
  std::int16_t pending_ = 0xFF;
  std::int32_t handles_ = 0;
};

}  // namespace fake
