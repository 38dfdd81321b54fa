#pragma once
// A simulated network on a virtual clock with an open session, and the few exchanges the
// tests make through the adapter calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "adapters/Adapter.h"
#include "bus/Clock.h"
#include "sim/Network.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

class SimTest : public ::testing::Test {
 protected:
  kelvix::VirtualClock clock;
  sim::Network net{clock};
  sim::SimAdapter adapter{net};
  std::int32_t session = 0;
  Bytes state = Bytes(kelvix::kStateBufferSize, 0);

  void SetUp() override { session = adapter.TMExtendedStartSession(1, 5, nullptr); }

  // TMBlockIO: reset, the bytes out, and the bytes read back.
  Bytes Block(Bytes bytes) {
    const auto n = adapter.TMBlockIO(session, bytes.data(), static_cast<std::int16_t>(bytes.size()));
    EXPECT_EQ(n, static_cast<std::int16_t>(bytes.size()));
    return bytes;
  }
  // Reset, Match ROM with the device's ROM, then the given bytes; returns what came back
  // for those bytes.
  Bytes Addressed(const sim::Rom& rom, const Bytes& tail) {
    Bytes block{0x55};
    block.insert(block.end(), rom.begin(), rom.end());
    block.insert(block.end(), tail.begin(), tail.end());
    const Bytes back = Block(block);
    return Bytes(back.begin() + 9, back.end());
  }
  std::uint8_t Touch(std::uint8_t b) { return static_cast<std::uint8_t>(adapter.TMTouchByte(session, b)); }
  Bytes Read(int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(Touch(0xFF));
    return out;
  }
  Bytes ReadScratchpad(const sim::Rom& rom) {
    Addressed(rom, {0xBE});
    return Read(9);
  }
  // Every ROM a TMFirst / TMNext loop reports, in order.
  std::vector<sim::Rom> SearchAll() {
    std::vector<sim::Rom> found;
    for (auto r = adapter.TMFirst(session, state.data()); r == 1; r = adapter.TMNext(session, state.data())) {
      std::int16_t rom[8] = {0};
      EXPECT_EQ(adapter.TMRom(session, state.data(), rom), 1);
      sim::Rom code{};
      for (int i = 0; i < 8; ++i) code[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rom[i]);
      found.push_back(code);
      if (found.size() > 1000) break;
    }
    return found;
  }
  static std::uint8_t Crc(const Bytes& bytes, std::size_t count) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) crc = kelvix::Crc8Byte(crc, bytes[i]);
    return crc;
  }
};

}  // namespace simtest
