// DS2438 through whole bus exchanges: page 0 registers and their encodings, the AD bit,
// conversion busy slots, writable bytes, CRC, EEPROM over a power cycle.
#include "SimFixture.h"

namespace simtest {
namespace {

// Each test gets one DS2438, family 0x26, on the trunk line.
class BatteryMonitorTest : public SimTest {
 protected:
  sim::Rom rom = sim::MakeRom(0x26, 0x1F3A801);
  sim::DeviceId id = -1;

  void SetUp() override {
    SimTest::SetUp();
    id = net.AddDS2438(net.Line(), rom);
  }
  // Recall Memory then Read Scratchpad, as the readers do; returns the page and its CRC.
  Bytes ReadPage(std::uint8_t page) {
    Addressed(rom, {0xB8, page});
    Addressed(rom, {0xBE, page});
    return Read(9);
  }
  // Reads a little-endian 16-bit word at `at`, sign-extended through int16_t, so {0xF6, 0xFF}
  // gives -10.
  static int Word(const Bytes& page, int at) { return static_cast<std::int16_t>(page[at] | page[at + 1] << 8); }
};

// The exchange of a full reading: VDD first, then VAD with the current and the temperature.
TEST_F(BatteryMonitorTest, ReadingOfVddVadCurrentAndTemperature) {
  net.SetTemperature(id, 25.5);
  net.SetVoltages(id, 4.98, 2.31);
  net.SetCurrentRegister(id, 10);
  // Writes configuration byte 0x08 to page 0. With AD set, the voltage conversion (0xB4) reads
  // VDD; recall (0xB8) and Read Scratchpad (0xBE) then bring the page out.
  Addressed(rom, {0x4E, 0x00, 0x08, 0x48, 0x00});
  Addressed(rom, {0xB4});
  Addressed(rom, {0xB8, 0x00});
  Addressed(rom, {0xBE, 0x00});
  const Bytes first = Read(9);
  EXPECT_EQ(Crc(first, 9), 0);
  EXPECT_EQ(first[0] & 0x0F, 0x08);
  // Voltage counts are 10 mV, so 4.98 V is 498 = 0x01F2: 0xF2 at byte 3 and 0x01 at byte 4.
  EXPECT_EQ(first[3], 0xF2);
  EXPECT_EQ(first[4], 0x01) << "4.98 V";
  // Configuration 0x07 clears AD, so this voltage conversion reads VAD. Temperature is converted
  // first with 0x44.
  Addressed(rom, {0x4E, 0x00, 0x07, 0x48, 0x00});
  Addressed(rom, {0x44});
  Addressed(rom, {0xB4});
  Addressed(rom, {0xB8, 0x00});
  Addressed(rom, {0xBE, 0x00});
  const Bytes second = Read(9);
  EXPECT_EQ(Crc(second, 9), 0);
  // 25.5 C is 0x1980 in 1/256 degrees: low byte 0x80 at 1, high byte 0x19 at 2.
  EXPECT_EQ(second[1], 0x80);
  EXPECT_EQ(second[2], 0x19) << "25.5 C";
  EXPECT_EQ(Word(second, 3), 231) << "VAD 2.31 V";
  // The current register 10 reads back as 0x000A, low byte first.
  EXPECT_EQ(second[5], 0x0A);
  EXPECT_EQ(second[6], 0x00);
}

struct TemperatureCase {
  double celsius;
  std::uint16_t word;
};

TEST_F(BatteryMonitorTest, TemperatureAndCurrentEncodings) {
  // The word is degrees × 256 in two's complement. Worked numbers: 25.0625 × 256 = 6416 = 0x1910,
  // and -0.5 × 256 = -128 = 0xFF80.
  for (const auto c : {TemperatureCase{125, 0x7D00}, TemperatureCase{25.0625, 0x1910}, TemperatureCase{-10, 0xF600},
                       TemperatureCase{-0.5, 0xFF80}, TemperatureCase{-25.0625, 0xE6F0}, TemperatureCase{-55, 0xC900}}) {
    net.SetTemperature(id, c.celsius);
    Addressed(rom, {0x44});
    // 10 ms lets each conversion finish before the page is read.
    clock.Advance(0.010);
    EXPECT_EQ(static_cast<std::uint16_t>(Word(ReadPage(0), 1)), c.word) << c.celsius;
  }
  // -10 in two's complement is 0xFFF6, low byte first.
  net.SetCurrentRegister(id, -10);
  clock.Advance(0.1);
  const Bytes page = ReadPage(0);
  EXPECT_EQ(page[5], 0xF6);
  EXPECT_EQ(page[6], 0xFF);
}

TEST_F(BatteryMonitorTest, VoltageEncodings) {
  Addressed(rom, {0x4E, 0x00, 0x08});  // AD = 1: VDD
  // At 10 mV a count, 2.7 V is 270 = 0x010E and 10.0 V is 1000 = 0x03E8.
  for (const auto& [volts, word] : {std::pair{0.05, 0x0005}, std::pair{2.7, 0x010E}, std::pair{3.6, 0x0168},
                                    std::pair{5.0, 0x01F4}, std::pair{7.2, 0x02D0}, std::pair{9.99, 0x03E7},
                                    std::pair{10.0, 0x03E8}}) {
    net.SetVoltages(id, volts, 0.0);
    Addressed(rom, {0xB4});
    clock.Advance(0.010);
    EXPECT_EQ(Word(ReadPage(0), 3), word) << volts;
  }
}

TEST_F(BatteryMonitorTest, AdBitChoosesTheVoltageWithoutACopy) {
  net.SetVoltages(id, 5.0, 10.23);
  // The voltages are set once; only the configuration changes. 0x08 gives VDD, 5.00 V = 500, and
  // 0x00 gives VAD, 10.23 V = 1023.
  for (const auto& [config, expected] : {std::pair{0x08, 500}, std::pair{0x00, 1023}}) {
    Addressed(rom, {0x4E, 0x00, static_cast<std::uint8_t>(config)});
    Addressed(rom, {0xB4});
    clock.Advance(0.010);
    EXPECT_EQ(Word(ReadPage(0), 3), expected);
  }
}

TEST_F(BatteryMonitorTest, ConversionsHoldReadSlotsLowForTenMilliseconds) {
  for (std::uint8_t command : {0x44, 0xB4}) {
    Addressed(rom, {command});
    // While a conversion runs, a read slot reads 0; after 10 ms it reads 1.
    EXPECT_EQ(Touch(0xFF), 0x00);
    clock.Advance(0.010);
    EXPECT_EQ(Touch(0xFF), 0xFF);
  }
}

TEST_F(BatteryMonitorTest, BusyFlagsInTheStatusByte) {
  // The conversion time is stretched to 100 ms so the busy flags can be seen: 0x10 while the
  // temperature converts, and 0x40 as well once a voltage conversion also runs.
  net.SetConversionTime(id, 0.100);
  Addressed(rom, {0x44});
  EXPECT_EQ(ReadPage(0)[0] & 0x50, 0x10) << "TB";
  Addressed(rom, {0xB4});
  EXPECT_EQ(ReadPage(0)[0] & 0x50, 0x50) << "TB and ADB";
  clock.Advance(0.100);
  EXPECT_EQ(ReadPage(0)[0] & 0x50, 0x00);
}

TEST_F(BatteryMonitorTest, OnlyWritableBytesOfPageZeroChange) {
  net.SetVoltages(id, 3.6, 0);
  Addressed(rom, {0x4E, 0x00, 0x08});
  Addressed(rom, {0xB4});
  clock.Advance(0.010);
  const Bytes before = ReadPage(0);
  // The write covers the whole page: 0xFF into byte 0, 0x55 into bytes 1 to 6, 0x33 into byte 7.
  Addressed(rom, {0x4E, 0x00, 0xFF, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x33});
  Addressed(rom, {0xBE, 0x00});
  const Bytes after = Read(9);
  EXPECT_EQ(after[0], (before[0] & 0xF0) | 0x0F) << "flags stay, configuration bits change";
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]);
  EXPECT_EQ(after[7], 0x33);
  // The CRC in byte 8 is computed again over the changed page.
  EXPECT_EQ(Crc(after, 9), 0);
}

TEST_F(BatteryMonitorTest, EepromPagesSurviveAPowerCycleAndVolatileOnesDoNot) {
  const Bytes user{1, 2, 3, 4, 5, 6, 7, 8};
  // Pages 2 and 3 get the same eight bytes, and each is copied with 0x48.
  for (std::uint8_t page : {2, 3}) {
    Bytes write{0x4E, page};
    write.insert(write.end(), user.begin(), user.end());
    Addressed(rom, write);
    Addressed(rom, {0x48, page});
  }
  Addressed(rom, {0x4E, 0x00, 0x00});
  Addressed(rom, {0x48, 0x00});
  // Only the last copy is given 11 ms before the power cycle.
  clock.Advance(0.011);
  net.PowerCycle(id);
  const Bytes page3 = ReadPage(3);
  EXPECT_EQ(Bytes(page3.begin(), page3.begin() + 8), user);
  // Page 2 was written and copied in the same way as page 3, yet it reads back 0 after the cycle.
  EXPECT_EQ(ReadPage(2)[0], 0);
  EXPECT_EQ(ReadPage(0)[0] & 0x0F, 0x00) << "configuration from EEPROM";
}

}  // namespace
}  // namespace simtest
