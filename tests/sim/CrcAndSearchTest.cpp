// ROM codes, CRC-8 and the search over whole bus exchanges.
#include <algorithm>
#include <set>

#include "SimFixture.h"

namespace simtest {
namespace {

// Pairs a byte sequence with the CRC-8 that kelvix::Crc8Byte must produce when fed those bytes
// starting from 0.
struct CrcCase {
  Bytes data;
  std::uint8_t crc;
};

// Each vector is checked twice: the data alone must give the listed CRC, and feeding that CRC in
// as one more byte must bring the register to 0, so a receiver can check all eight ROM bytes in
// one pass.
TEST(Crc8, DatasheetVectors) {
  const std::vector<CrcCase> cases = {
      {{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}, 0xA2},
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1},
      {{0x28, 0x13, 0x9B, 0xBB, 0x0B, 0x00, 0x00}, 0x1F},
      {{0x28, 0xCA, 0xD6, 0x10, 0x10, 0x00, 0x00}, 0xFE},
      {{0x28, 0xFF, 0x7C, 0x5A, 0x61, 0x16, 0x04}, 0xEE},
      {{0x28, 0x48, 0x1B, 0x77, 0x91, 0x17, 0x02}, 0x55},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00},
      {{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x1C},
      {{0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, 0x87},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x14},
  };
  for (const auto& c : cases) {
    // Restart at 0 for every case; carrying the register over from the previous case would change
    // every expected value.
    std::uint8_t crc = 0;
    for (auto b : c.data) crc = kelvix::Crc8Byte(crc, b);
    EXPECT_EQ(crc, c.crc);
    crc = kelvix::Crc8Byte(crc, c.crc);
    EXPECT_EQ(crc, 0) << "data plus its CRC must leave 0";
  }
}

TEST(Rom, MadeFromFamilyAndSerialWithItsCrc) {
  // The text shows the family byte first and then the serial low byte first (1C B8 01 00 00 00),
  // which is the first CRC vector above, so its CRC A2 must come out as the last byte.
  const sim::Rom rom = sim::MakeRom(0x02, 0x000001B81C);
  EXPECT_EQ(sim::RomText(rom), "021CB801000000A2");
  EXPECT_EQ(sim::RomText(sim::MakeRom(0x28, 0x0BBB9B13)), "28139BBB0B00001F");
}

class SearchTest : public SimTest {};

// The AN187 order: the 0 branch first at every discrepancy, bits compared from the
// family byte's lowest bit upward.
std::uint64_t SearchKey(const sim::Rom& rom) {
  std::uint64_t key = 0;
  // ROM bit n (byte n/8, bit n%8) becomes key bit 63-n, so the family byte's lowest bit is the
  // most significant. Comparing keys as integers then orders ROMs by their lowest differing bit,
  // with the 0 value first; two ROMs that first differ at bit 8 with values 0 and 1 sort with the
  // 0 one first.
  for (int n = 0; n < 64; ++n) key |= static_cast<std::uint64_t>((rom[static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1) << (63 - n);
  return key;
}

// A hundred generic devices; families[0] and families[4] are both 0x28, so 40 of them share that
// family. SearchAll must return exactly the SearchKey order, so each device is found once.
TEST_F(SearchTest, HundredDevicesEachOnceInSearchOrder) {
  std::vector<sim::Rom> roms;
  std::uint64_t serial = 0x123456789A;
  const std::uint8_t families[] = {0x28, 0x10, 0x26, 0x1F, 0x28};
  for (int i = 0; i < 100; ++i) {
    // A 64-bit multiply-add that wraps on overflow gives spread-out serials that are the same on
    // every run.
    serial = serial * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the upper 48 bits of the generator state.
    const auto rom = sim::MakeRom(families[i % 5], serial >> 16);
    roms.push_back(rom);
    net.AddGeneric(net.Line(), rom);
  }
  std::sort(roms.begin(), roms.end(), [](const sim::Rom& a, const sim::Rom& b) { return SearchKey(a) < SearchKey(b); });
  EXPECT_EQ(SearchAll(), roms);
  // The search starts over after the last device.
  EXPECT_EQ(adapter.TMNext(session, state.data()), 1);
}

// Serial 1 has a 1 at ROM bit 8 and serial 2 has a 0, so b is found first. The next TMNext finds
// a, the one after that returns 0, and the call after that starts over.
TEST_F(SearchTest, AfterTheLastDeviceNextSaysNoMoreThenStartsOver) {
  const auto a = sim::MakeRom(0x28, 1), b = sim::MakeRom(0x28, 2);
  net.AddDS18B20(net.Line(), a);
  net.AddDS18B20(net.Line(), b);
  // TMRom gives each ROM byte as a 16-bit value.
  std::int16_t first[8] = {0}, again[8] = {0};
  EXPECT_EQ(adapter.TMFirst(session, state.data()), 1);
  adapter.TMRom(session, state.data(), first);
  EXPECT_EQ(first[1], b[1]) << "serial 2 has a 0 where serial 1 has a 1: it comes first";
  EXPECT_EQ(adapter.TMNext(session, state.data()), 1);
  EXPECT_EQ(adapter.TMNext(session, state.data()), 0);
  EXPECT_EQ(adapter.TMNext(session, state.data()), 1);
  adapter.TMRom(session, state.data(), again);
  EXPECT_EQ(again[1], first[1]) << "the pass after 'no more' starts with the first device again";
}

TEST_F(SearchTest, EmptyLineFindsNothing) {
  EXPECT_EQ(adapter.TMFirst(session, state.data()), 0);
  Bytes block{0xCC, 0x66};
  // TMBlockIO resets before the block, so an empty line fails there, before Skip ROM is sent.
  EXPECT_EQ(adapter.TMBlockIO(session, block.data(), 2), -7) << "no presence on the reset";
}

TEST_F(SearchTest, FamilySearchForCouplersFindsCouplersOnly) {
  std::set<sim::Rom> couplers;
  for (std::uint64_t s = 1; s <= 12; ++s) {
    // s = 4, 8 and 12 give family 0x1F, so three couplers (DS2409) and nine generic devices.
    const std::uint8_t family = s % 4 == 0 ? 0x1F : (s % 4 == 1 ? 0x28 : (s % 4 == 2 ? 0x10 : 0x26));
    const auto rom = sim::MakeRom(family, s * 0x10101);
    if (family == 0x1F) {
      couplers.insert(rom);
      net.AddDS2409(net.Line(), rom);
    } else {
      net.AddGeneric(net.Line(), rom);
    }
  }
  // TMFamilySearchSetup works on the state that TMFirst has filled; TMNext then starts in family
  // 0x1F.
  ASSERT_EQ(adapter.TMFirst(session, state.data()), 1);
  ASSERT_EQ(adapter.TMFamilySearchSetup(session, state.data(), 0x1F), 1);
  std::set<sim::Rom> found;
  while (adapter.TMNext(session, state.data()) == 1) {
    std::int16_t rom[8] = {0};
    adapter.TMRom(session, state.data(), rom);
    // A family search runs on past the wanted family into the rest of the line, so the first ROM
    // of another family ends the loop.
    if (rom[0] != 0x1F) break;
    sim::Rom code{};
    for (int i = 0; i < 8; ++i) code[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rom[i]);
    // A failed insert would mean one coupler was reported twice.
    EXPECT_TRUE(found.insert(code).second);
  }
  EXPECT_EQ(found, couplers);
}

// With no 0x1F device, TMNext still returns 1 but lands on another family, so a caller must check
// rom[0] itself.
TEST_F(SearchTest, FamilySearchWithoutCouplersLandsOnAnotherFamily) {
  net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 7));
  net.AddDS2438(net.Line(), sim::MakeRom(0x26, 8));
  ASSERT_EQ(adapter.TMFamilySearchSetup(session, state.data(), 0x1F), 1);
  ASSERT_EQ(adapter.TMNext(session, state.data()), 1);
  std::int16_t rom[8] = {0};
  adapter.TMRom(session, state.data(), rom);
  EXPECT_NE(rom[0], 0x1F);
}

TEST_F(SearchTest, ReadRomOfOneDeviceAndCollisionOfTwo) {
  const auto a = sim::MakeRom(0x28, 0x0000A1);
  net.AddDS18B20(net.Line(), a);
  Bytes block(9, 0xFF);
  // Read ROM (0x33) and then eight 0xFF bytes: writing 1s lets the devices pull bits low, so the
  // eight bytes read back are the ROM.
  block[0] = 0x33;
  const Bytes one = Block(block);
  // Skip the echoed command byte.
  EXPECT_EQ(Bytes(one.begin() + 1, one.end()), Bytes(a.begin(), a.end()));
  const auto b = sim::MakeRom(0x10, 0x0000B2);
  net.AddDS18S20(net.Line(), b);
  const Bytes both = Block(block);
  // Two devices answering at once on the wired-AND line give the bitwise AND of both ROMs.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(both[static_cast<std::size_t>(1 + i)], a[static_cast<std::size_t>(i)] & b[static_cast<std::size_t>(i)]);
}

}  // namespace
}  // namespace simtest
