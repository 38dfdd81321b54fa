// The twelve calls as the simulated adapter answers them: sessions, setup, block and byte
// transfers, line level, bus time on the clock, the transcript, and faults from a seed.
#include <algorithm>
#include <set>

#include "SimFixture.h"

namespace simtest {
namespace {

class AdapterTest : public SimTest {
 protected:
  sim::Rom therm = sim::MakeRom(0x28, 0xABCDEF);
  sim::DeviceId thermId = -1;
  void SetUp() override {
    SimTest::SetUp();
    thermId = net.AddDS18B20(net.Line(), therm);
  }
};

// A second session gets its own positive handle. Ending it makes byte and search calls on that
// handle fail with a negative result, while the first session stays usable.
TEST_F(AdapterTest, SessionsAndSetup) {
  std::int16_t port = -1, type = -1;
  adapter.TMReadDefaultPort(port, type);
  EXPECT_GE(port, 0);
  EXPECT_GT(session, 0);
  const auto second = adapter.TMExtendedStartSession(port, type, nullptr);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, session);
  EXPECT_EQ(adapter.TMSetup(session), 1);
  adapter.TMEndSession(second);
  EXPECT_LT(adapter.TMTouchByte(second, 0xFF), 0) << "an ended session is refused";
  EXPECT_LT(adapter.TMFirst(second, state.data()), 0);

  // Each fault is a flag on the network and is cleared before the next is set, so only one is in
  // force at a time.
  net.faults().setupFails = true;
  EXPECT_EQ(adapter.TMSetup(session), 0);
  net.faults().setupFails = false;
  net.faults().adapterAbsent = true;
  // With the adapter absent, a new session start returns zero or less and calls on the existing
  // session return negative. Clearing the flag makes that same session answer the 2-byte block
  // again, with no new start.
  EXPECT_LE(adapter.TMExtendedStartSession(port, type, nullptr), 0);
  EXPECT_LT(adapter.TMTouchByte(session, 0xFF), 0);
  Bytes block{0xCC, 0x44};
  EXPECT_LT(adapter.TMBlockIO(session, block.data(), 2), 0);
  net.faults().adapterAbsent = false;
  EXPECT_EQ(adapter.TMBlockIO(session, block.data(), 2), 2);
}

// Addressed leaves the thermometer in the middle of Read Scratchpad. The block must still begin
// with its own reset, or 0x55 would be taken as data and the two read slots would not return bytes
// 0 and 1.
TEST_F(AdapterTest, BlockStartsWithResetAndOverwritesTheBuffer) {
  Addressed(therm, {0xBE});
  // The block is Match ROM 0x55 at index 0, the eight ROM bytes at 1..8 and Read Scratchpad 0xBE
  // at 9. Index 10 and 11 are read slots, and their 0xFF is overwritten with the scratchpad's
  // first two bytes.
  Bytes block{0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xFF, 0xFF};
  std::copy(therm.begin(), therm.end(), block.begin() + 1);
  EXPECT_EQ(adapter.TMBlockIO(session, block.data(), 12), 12);
  EXPECT_EQ(block[10], 0x50) << "a reset came first, so Match ROM selected the device again";
  EXPECT_EQ(block[11], 0x05);
  // TMCRC over one byte from seed 0 must match the package's own CRC8 step, so the adapter's CRC
  // and the readers' CRC agree.
  EXPECT_EQ(adapter.TMCRC(1, block.data() + 10, 0, 0), kelvix::Crc8Byte(0, 0x50));
}

TEST_F(AdapterTest, EveryCallTakesItsBusTimeOnTheClock) {
  const double before = clock.slept();
  Addressed(therm, {0xBE});  // reset and ten bytes through a DS2480B at 9600 baud
  const double block = clock.slept() - before;
  // Worked number: 13 characters of 10 bits each at 9600 baud take 13.54 ms, and 1.096e-3 s is
  // added for the reset.
  EXPECT_NEAR(block, 13 * 10.0 / 9600 + 1.096e-3, 1e-9);
  // Bus time kept by the network and time slept on the clock grow together, so they agree to 1e-12
  // s.
  EXPECT_NEAR(net.BusTimeSeconds(), clock.slept(), 1e-12);
  // At standard speed there is no serial framing. One byte is eight 70 µs slots, 560 µs in all.
  net.SetBusTiming(sim::BusTiming::StandardSpeed);
  const double mark = clock.slept();
  Touch(0xFF);
  EXPECT_NEAR(clock.slept() - mark, 8 * 70e-6, 1e-12);
}

TEST_F(AdapterTest, TranscriptOfASingleConversion) {
  net.SetTemperature(thermId, 25.0625);
  net.transcript().enabled = true;
  Addressed(therm, {});
  // A first argument of 0 sets the level. Here the strong pull-up is asked for after the next
  // byte, which shows as "strong-after-byte" and then "strong" once 0x44 has gone out.
  adapter.TMOneWireLevel(session, 0, 1, 2);
  Touch(0x44);
  clock.Advance(1.0);
  adapter.TMOneWireLevel(session, 0, 0, 0);
  Touch(0x01);
  Touch(0x01);
  const std::string romText = sim::RomText(therm);
  std::vector<std::string> expected{"reset presence", "write 55"};
  // Each ROM byte is written on its own line. RomText of a ROM that starts with b begins with b's
  // two hex digits, so substr(0, 2) gives that byte.
  for (auto b : therm) expected.push_back("write " + sim::RomText(sim::Rom{b, 0, 0, 0, 0, 0, 0, 0}).substr(0, 2));
  expected.insert(expected.end(), {"level strong-after-byte", "write 44", "level strong", "level normal",
                                   "write 01", "write 01"});
  EXPECT_EQ(net.transcript().lines, expected);
  net.transcript().Clear();
  Addressed(therm, {0xBE});
  // The transcript was cleared, so the last line is this read slot. 25.0625 C is 401 sixteenths,
  // which is 0x191, and its low byte 0x91 comes first.
  Touch(0xFF);
  EXPECT_EQ(net.transcript().lines.back(), "read 91 from " + romText) << "which device answered";
}

TEST_F(AdapterTest, UnpluggedDeviceIsSilentAndComesBackAtPowerOn) {
  net.SetTemperature(thermId, 30.0);
  Addressed(therm, {0x44});
  clock.Advance(1.0);
  net.Unplug(thermId);
  Bytes block{0xCC, 0xBE};
  // -7 is what the block returns when the reset before it finds no presence.
  EXPECT_EQ(adapter.TMBlockIO(session, block.data(), 2), -7);
  // With nothing on the line, every read slot floats high.
  EXPECT_EQ(Touch(0xFF), 0xFF);
  net.Plug(thermId);
  // Plugging starts the device again from power-on, so the converted 30 C is lost.
  EXPECT_EQ(ReadScratchpad(therm)[1], 0x05) << "85 C again after power-on";
}

// Two networks with the same seed see the same corrupted reads.
std::vector<bool> CrcResults(std::uint64_t seed, double rate) {
  // Each call builds its own clock, network and adapter, so two runs share only the seed and the
  // rate.
  kelvix::VirtualClock clock;
  sim::Network net(clock);
  sim::SimAdapter adapter(net);
  const auto rom = sim::MakeRom(0x28, 0x77);
  net.AddDS18B20(net.Line(), rom);
  net.faults().seed = seed;
  net.faults().readBitErrorRate = rate;
  const auto h = adapter.TMExtendedStartSession(1, 5, nullptr);
  std::vector<bool> good;
  for (int i = 0; i < 400; ++i) {
    // The 19 bytes are Match ROM, the eight ROM bytes, Read Scratchpad, and nine read slots at
    // 10..18 for the scratchpad and its CRC.
    Bytes block(19, 0xFF);
    block[0] = 0x55;
    std::copy(rom.begin(), rom.end(), block.begin() + 1);
    block[9] = 0xBE;
    adapter.TMBlockIO(h, block.data(), 19);
    std::uint8_t crc = 0;
    // A running CRC over all nine bytes, the CRC byte included, ends at zero for an intact read.
    // Byte 10 must also be the power-on 0x50.
    for (int k = 10; k < 19; ++k) crc = kelvix::Crc8Byte(crc, block[static_cast<std::size_t>(k)]);
    good.push_back(crc == 0 && block[10] == 0x50);
  }
  return good;
}

TEST(Faults, ReadBitErrorsAreRepeatableFromTheSeed) {
  const auto a = CrcResults(7, 0.01), b = CrcResults(7, 0.01), c = CrcResults(8, 0.01);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const auto bad = std::count(a.begin(), a.end(), false);
  // 72 read bits an exchange at 1 %: about half the exchanges see at least one flip.
  EXPECT_GT(bad, 100);
  // Worked number: 1 - 0.99^72 is about 0.52, near 206 of 400. The bounds leave room on both
  // sides.
  EXPECT_LT(bad, 300);
  // At rate zero no read is ever corrupted.
  const auto clean = CrcResults(7, 0.0);
  EXPECT_EQ(std::count(clean.begin(), clean.end(), false), 0);
}

// At 0.25 over 400 blocks, about 100 should be cut. Any count from 61 to 139 passes.
TEST_F(AdapterTest, BlocksCutShortAtTheGivenRate) {
  net.faults().blockCutRate = 0.25;
  int cut = 0;
  for (int i = 0; i < 400; ++i) {
    Bytes block{0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE};
    std::copy(therm.begin(), therm.end(), block.begin() + 1);
    // A cut block returns how many bytes it got through, from 0 up to the full 10.
    const auto n = adapter.TMBlockIO(session, block.data(), 10);
    EXPECT_LE(n, 10);
    EXPECT_GE(n, 0);
    if (n < 10) ++cut;
  }
  EXPECT_GT(cut, 60);
  EXPECT_LT(cut, 140);
}

// The lengths of 200 blocks cut short at a rate, from a seed.
std::vector<int> CutLengths(std::uint64_t seed) {
  // Built the same way as CrcResults, but with only the cut rate set, and Skip ROM blocks of 11
  // bytes.
  kelvix::VirtualClock clock;
  sim::Network net(clock);
  sim::SimAdapter adapter(net);
  net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x77));
  net.faults().seed = seed;
  net.faults().blockCutRate = 0.3;
  const auto h = adapter.TMExtendedStartSession(1, 5, nullptr);
  std::vector<int> lengths;
  for (int i = 0; i < 200; ++i) {
    Bytes block{0xCC, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // An uncut block returns 11.
    lengths.push_back(adapter.TMBlockIO(h, block.data(), static_cast<std::int16_t>(block.size())));
  }
  return lengths;
}

TEST(Faults, BlockCutsAreRepeatableFromTheSeed) {
  EXPECT_EQ(CutLengths(3), CutLengths(3));
  EXPECT_NE(CutLengths(3), CutLengths(4));
}

// A first argument of 1 reads the current level back without changing it.
TEST_F(AdapterTest, LineLevelCanBeReadBack) {
  adapter.TMOneWireLevel(session, 0, 1, 0);
  EXPECT_EQ(adapter.TMOneWireLevel(session, 1, 0, 0), 1);
  adapter.TMOneWireLevel(session, 0, 0, 0);
  EXPECT_EQ(adapter.TMOneWireLevel(session, 1, 0, 0), 0);
  EXPECT_LT(adapter.TMOneWireLevel(session, 0, 3, 0), 0) << "no programming voltage";
}

TEST(DemoNetwork, HasAllFourFamiliesAndTwoCouplers) {
  kelvix::VirtualClock clock;
  auto net = sim::MakeDemoNetwork(clock);
  int couplers = 0;
  std::set<int> families;
  for (int i = 0; i < net->DeviceCount(); ++i) {
    // The first ROM byte is the family. Only 0x1F is counted as a coupler, and the set must hold
    // exactly the four families.
    families.insert(net->RomOf(i)[0]);
    if (net->RomOf(i)[0] == 0x1F) ++couplers;
  }
  EXPECT_EQ(couplers, 2);
  EXPECT_EQ(families, (std::set<int>{0x10, 0x1F, 0x26, 0x28}));
}

}  // namespace
}  // namespace simtest
