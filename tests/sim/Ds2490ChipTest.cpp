// The DS2490 model's decoding of the USB requests, checked against the datasheet's worked
// exchange (reset, Match ROM and Read Scratchpad of a DS18B20 just powered up), its result
// codes, its state packet and its strong pull-up. The requests are written out here as the
// datasheet gives them, not taken from the adapter.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "bus/Clock.h"
#include "sim/Network.h"
#include "sim/ds2490/Ds2490Chip.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ChipRig {
  ChipRig() { network.SetBusTiming(BusTiming::StandardSpeed); }
  // The state packet: 16 state bytes and any result bytes.
  Bytes Poll() {
    std::array<std::uint8_t, 32> p{};
    const int n = chip.InterruptIn(p.data(), static_cast<int>(p.size()));
    return Bytes(p.begin(), p.begin() + std::max(n, 0));
  }
  Bytes Read(int count) {
    Bytes b(static_cast<std::size_t>(count));
    const int n = chip.BulkIn(b.data(), count);
    b.resize(static_cast<std::size_t>(std::max(n, 0)));
    return b;
  }
  kelvix::VirtualClock clock;
  Network network{clock};
  Ds2490Chip chip{WireTo(network)};
};

const Rom kThermometer{0x28, 0x13, 0x9B, 0xBB, 0x0B, 0x00, 0x00, 0x1F};
const Bytes kPowerUpScratchpad{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};

TEST(Ds2490Chip, DatasheetExchangeReadsTheScratchpadStepByStep) {
  ChipRig rig;
  ASSERT_EQ(MakeRom(0x28, 0x00000BBB9B13ull), kThermometer);
  rig.network.AddDS18B20(rig.network.Line(), kThermometer);
  ASSERT_EQ(rig.chip.ControlOut(0x02, 0x0000, 0x0002), 0);  // allow the strong pull-up
  // 1-Wire reset with IM and NTF: one result byte, 0x00 = presence.
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x0443, 0x0000), 0);
  Bytes state = rig.Poll();
  ASSERT_EQ(state.size(), 17u);
  EXPECT_EQ(state[8] & 0x20, 0x20) << "idle";
  EXPECT_EQ(state[16], 0x00);
  EXPECT_EQ(rig.Poll().size(), 16u) << "a result is delivered once";
  // Match access: the ROM from EP2, Match ROM 0x55 in wIndex; nothing comes back.
  ASSERT_EQ(rig.chip.BulkOut(kThermometer.data(), 8), 8);
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x0065, 0x0055), 0);
  state = rig.Poll();
  EXPECT_EQ(state[13], 0) << "EP3 empty";
  // Block I/O of ten bytes: Read Scratchpad and nine read slots.
  const Bytes block{0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(rig.chip.BulkOut(block.data(), 10), 10);
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x0075, 0x000A), 0);
  state = rig.Poll();
  EXPECT_EQ(state[13], 10);
  Bytes expected{0xBE};
  expected.insert(expected.end(), kPowerUpScratchpad.begin(), kPowerUpScratchpad.end());
  EXPECT_EQ(rig.Read(10), expected);
}

TEST(Ds2490Chip, DatasheetOneCommandVariantResetsAndCarriesTheWholeBlock) {
  ChipRig rig;
  rig.network.AddDS18B20(rig.network.Line(), kThermometer);
  Bytes block{0x55};
  block.insert(block.end(), kThermometer.begin(), kThermometer.end());
  block.push_back(0xBE);
  block.insert(block.end(), 9, 0xFF);
  ASSERT_EQ(block.size(), 19u);
  ASSERT_EQ(rig.chip.BulkOut(block.data(), 19), 19);
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x0175, 0x0013), 0);  // BLOCK I/O + RST + IM
  EXPECT_EQ(rig.Poll()[13], 19);
  const Bytes got = rig.Read(19);
  ASSERT_EQ(got.size(), 19u);
  EXPECT_EQ(Bytes(got.begin() + 10, got.end()), kPowerUpScratchpad);
}

TEST(Ds2490Chip, ResetResultBitsTellAnEmptyLine) {
  ChipRig rig;
  // Without NTF a reset that finds presence posts nothing; an empty line posts NRS.
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x0043, 0x0000), 0);
  const Bytes state = rig.Poll();
  ASSERT_EQ(state.size(), 17u);
  EXPECT_EQ(state[16], 0x01);
}

TEST(Ds2490Chip, StatePacketShowsTheModesAndTheirPowerUpValues) {
  ChipRig rig;
  Bytes state = rig.Poll();
  EXPECT_EQ(state[0], 0x00) << "no pulse enabled at power-up";
  EXPECT_EQ(state[1], 0x00) << "regular speed";
  EXPECT_EQ(state[2], 0x20) << "strong pull-up 512 ms";
  ASSERT_EQ(rig.chip.ControlOut(0x02, 0x0000, 0x0002), 0);
  ASSERT_EQ(rig.chip.ControlOut(0x02, 0x0002, 0x0001), 0);
  ASSERT_EQ(rig.chip.ControlOut(0x02, 0x0004, 0x0003), 0);
  state = rig.Poll();
  EXPECT_EQ(state[0], 0x01) << "SPUE is bit 0 of the state, bit 1 of the parameter";
  EXPECT_EQ(state[1], 0x01) << "flexible speed";
  EXPECT_EQ(state[4], 0x03) << "slew 1.37 V/us";
  // Unknown requests are stalled.
  EXPECT_LT(rig.chip.ControlOut(0x02, 0x0009, 0x0000), 0);
  EXPECT_LT(rig.chip.ControlOut(0x00, 0x0055, 0x0000), 0);
  EXPECT_LT(rig.chip.ControlOut(0x01, 0x0010, 0x0000), 0);
  // A chip reset brings the power-up values back.
  ASSERT_EQ(rig.chip.ControlOut(0x00, 0x0000, 0x0000), 0);
  EXPECT_EQ(rig.Poll()[0], 0x00);
}

TEST(Ds2490Chip, EndlessStrongPullupAfterAByteLastsUntilHalted) {
  ChipRig rig;
  rig.network.AddDS18B20(rig.network.Line(), kThermometer, Power::ParasiteBrownout);
  ASSERT_EQ(rig.chip.ControlOut(0x02, 0x0000, 0x0002), 0);
  ASSERT_EQ(rig.chip.ControlOut(0x02, 0x0003, 0x0000), 0);  // duration: until halted
  Bytes select{0x55};
  select.insert(select.end(), kThermometer.begin(), kThermometer.end());
  ASSERT_EQ(rig.chip.BulkOut(select.data(), 9), 9);
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x0175, 0x0009), 0);
  rig.Read(9);
  // Convert T with SPU: the byte comes back while the pull-up holds and the chip is busy.
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x1053, 0x0044), 0);
  Bytes state = rig.Poll();
  EXPECT_EQ(state[8] & 0x01, 0x01) << "SPUA";
  EXPECT_EQ(state[8] & 0x20, 0x00) << "not idle";
  EXPECT_EQ(state[13], 1);
  rig.clock.Advance(0.8);
  ASSERT_EQ(rig.chip.ControlOut(0x00, 0x0003, 0x0000), 0);  // HALT EXE WHEN IDLE
  ASSERT_EQ(rig.chip.ControlOut(0x00, 0x0002, 0x0000), 0);  // RESUME EXE
  state = rig.Poll();
  EXPECT_EQ(state[8] & 0x01, 0x00);
  EXPECT_EQ(state[8] & 0x20, 0x20);
  // The conversion had its power: the scratchpad holds a reading, not the power-up 85 C.
  EXPECT_NE(rig.network.Scratchpad(0)[0], 0x50);
}

TEST(Ds2490Chip, SearchAccessReturnsOneRomAndTheNextPathWhileDevicesRemain) {
  ChipRig rig;
  const Rom a = MakeRom(0x28, 0x10), b = MakeRom(0x28, 0x11);  // differ first in bit 8
  rig.network.AddDS18B20(rig.network.Line(), a);
  rig.network.AddDS18B20(rig.network.Line(), b);
  const Bytes zeros(8, 0);
  ASSERT_EQ(rig.chip.BulkOut(zeros.data(), 8), 8);
  // SEARCH ACCESS with IM, SM, RST, F, RTS; one ROM, Search ROM F0.
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x49FD, 0x01F0), 0);
  EXPECT_EQ(rig.Poll()[13], 16);
  const Bytes first = rig.Read(16);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), Bytes(a.begin(), a.end()));
  // The next path: the ROM up to the branch at bit 8 (serial bit 0), 1 there, 0 above.
  Bytes next(8, 0);
  next[0] = 0x28;
  next[1] = 0x01;
  EXPECT_EQ(Bytes(first.begin() + 8, first.end()), next);
  ASSERT_EQ(rig.chip.BulkOut(next.data(), 8), 8);
  ASSERT_EQ(rig.chip.ControlOut(0x01, 0x49FD, 0x01F0), 0);
  EXPECT_EQ(rig.Poll()[13], 8) << "the last device: no next path";
  EXPECT_EQ(rig.Read(8), Bytes(b.begin(), b.end()));
}

TEST(Ds2490Chip, UnpluggedChipFailsEveryTransferAndComesBackPoweredUp) {
  ChipRig rig;
  ASSERT_EQ(rig.chip.ControlOut(0x02, 0x0000, 0x0002), 0);
  rig.chip.SetPlugged(false);
  std::array<std::uint8_t, 32> p{};
  EXPECT_EQ(rig.chip.InterruptIn(p.data(), 32), kelvix::kUsbGone);
  EXPECT_EQ(rig.chip.ControlOut(0x01, 0x0443, 0), kelvix::kUsbGone);
  rig.chip.SetPlugged(true);
  EXPECT_EQ(rig.Poll()[0], 0x00);
}

}  // namespace
}  // namespace sim
