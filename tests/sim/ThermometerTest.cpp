// DS18B20 and DS18S20 through whole bus exchanges: power-on scratchpads, encodings,
// conversion time and busy slots, alarm registers and EEPROM, power supply.
#include "SimFixture.h"

namespace simtest {
namespace {

class ThermometerTest : public SimTest {
 protected:
  // ROMs of the DS18B20 and DS18S20 that every test below addresses through Addressed and
  // ReadScratchpad.
  sim::Rom b20 = sim::MakeRom(0x28, 0x00000A1C2E01);
  sim::Rom s20 = sim::MakeRom(0x10, 0x0008019B4C01);

  // Convert T and wait long enough for any resolution.
  void Convert(const sim::Rom& rom) {
    // Convert T (0x44) after a Match ROM; one second covers the longest DS18B20 conversion of 750
    // ms at 12 bits, so the scratchpad holds the new value afterwards.
    Addressed(rom, {0x44});
    clock.Advance(1.0);
  }
};

TEST_F(ThermometerTest, PowerOnScratchpads) {
  net.AddDS18B20(net.Line(), b20);
  net.AddDS18S20(net.Line(), s20);
  // Power-on scratchpads: the DS18B20 holds 0x0550 (85 °C in sixteenths, 1360), alarms 0x4B/0x46
  // and configuration 0x7F for 12 bits; the DS18S20 holds 0x00AA (85 °C in half degrees, 170) with
  // count remain 0x0C and count per degree 0x10; the last byte of each is its CRC.
  EXPECT_EQ(ReadScratchpad(b20), (Bytes{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
  EXPECT_EQ(ReadScratchpad(s20), (Bytes{0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10, 0x87}));
  EXPECT_EQ(Read(2), (Bytes{0xFF, 0xFF})) << "after nine bytes the device lets go";
}

struct Encoding {
  double celsius;
  std::uint8_t lsb, msb;
};

TEST_F(ThermometerTest, Ds18b20Encodings) {
  const auto id = net.AddDS18B20(net.Line(), b20);
  // Sixteenths of a degree in two's complement: 25.0625 gives 401 = 0x0191, -10.125 gives -162 =
  // 0xFF5E, -0.5 gives 0xFFF8; 200 °C gives the same 0x07D0 as 125 °C, so the model clamps to the
  // top of the range.
  for (const Encoding& e : {Encoding{25.0625, 0x91, 0x01}, Encoding{-10.125, 0x5E, 0xFF}, Encoding{125, 0xD0, 0x07},
                            Encoding{-55, 0x90, 0xFC}, Encoding{0.5, 0x08, 0x00}, Encoding{-25.0625, 0x6F, 0xFE},
                            Encoding{200, 0xD0, 0x07}, Encoding{10.125, 0xA2, 0x00}, Encoding{0, 0x00, 0x00},
                            Encoding{-0.5, 0xF8, 0xFF}, Encoding{85, 0x50, 0x05}}) {
    net.SetTemperature(id, e.celsius);
    Convert(b20);
    const Bytes pad = ReadScratchpad(b20);
    EXPECT_EQ(pad[0], e.lsb) << e.celsius;
    EXPECT_EQ(pad[1], e.msb) << e.celsius;
    // Count remain is 16 minus the fraction nibble, so 0x91 gives 0x0F.
    EXPECT_EQ(pad[6], 0x10 - (e.lsb & 0x0F)) << "count remain after a conversion";
    // A CRC-8 taken over all nine bytes, its own byte included, comes to 0 when the scratchpad is
    // intact.
    EXPECT_EQ(Crc(pad, 9), 0);
  }
}

TEST_F(ThermometerTest, Ds18s20EncodingsAndExtendedResolution) {
  const auto id = net.AddDS18S20(net.Line(), s20);
  // The DS18S20 counts half degrees: 25 gives 50 = 0x32, -25 gives -50 = 0xFFCE, -55 gives -110 =
  // 0xFF92.
  for (const Encoding& e : {Encoding{25, 0x32, 0x00}, Encoding{-0.5, 0xFF, 0xFF}, Encoding{85, 0xAA, 0x00},
                            Encoding{-25, 0xCE, 0xFF}, Encoding{-55, 0x92, 0xFF}, Encoding{0.5, 0x01, 0x00},
                            Encoding{0, 0x00, 0x00}}) {
    net.SetTemperature(id, e.celsius);
    Convert(s20);
    const Bytes pad = ReadScratchpad(s20);
    EXPECT_EQ(pad[0], e.lsb) << e.celsius;
    EXPECT_EQ(pad[1], e.msb) << e.celsius;
    EXPECT_EQ(Crc(pad, 9), 0);
  }
  net.SetTemperature(id, 25.3);
  Convert(s20);
  const Bytes pad = ReadScratchpad(s20);
  // Extended resolution as the DS18S20 datasheet derives it: the half-degree reading with its last
  // bit dropped, minus 0.25, plus (count per degree minus count remain) over count per degree; it
  // must land within a sixteenth of 25.3.
  const double extended = (static_cast<std::int16_t>(pad[0] | pad[1] << 8) >> 1) - 0.25 + (pad[7] - pad[6]) / double(pad[7]);
  EXPECT_NEAR(extended, 25.3, 1.0 / 16);
}

TEST_F(ThermometerTest, BusySlotsLastTheConversionTimeOfTheResolution) {
  const auto id = net.AddDS18B20(net.Line(), b20);
  net.SetTemperature(id, 21.0);
  struct Case { std::uint8_t config; double ms; };
  // The configurations 0x1F, 0x3F, 0x5F and 0x7F select 9 to 12 bits, and each extra bit doubles
  // the conversion time, from 93.75 ms up to 750 ms.
  for (const Case c : {Case{0x1F, 93.75}, Case{0x3F, 187.5}, Case{0x5F, 375}, Case{0x7F, 750}}) {
    Addressed(b20, {0x4E, 0x4B, 0x46, c.config});
    Addressed(b20, {0x44});
    const double start = clock.slept();
    EXPECT_EQ(Touch(0xFF), 0x00) << "converting: every read slot held low";
    // The wait subtracts the bus time the first touch already spent, so the second touch lands 2
    // ms before the end; 2 ms later the third touch finds the conversion done.
    clock.Advance(c.ms / 1000.0 - (clock.slept() - start) - 0.002);
    EXPECT_EQ(Touch(0xFF), 0x00);
    clock.Advance(0.002);
    EXPECT_EQ(Touch(0xFF), 0xFF) << "done after " << c.ms << " ms";
    EXPECT_EQ(ReadScratchpad(b20)[4], c.config);
  }
}

// The datasheet leaves the bits below the resolution undefined; the model sends them set,
// so a reader that does not leave them out reads a wrong value.
TEST_F(ThermometerTest, LowerResolutionSendsItsUndefinedBitsSet) {
  const auto id = net.AddDS18B20(net.Line(), b20);
  // 25 °C is 400 = 0x0190, and its fraction nibble is 0 at every resolution.
  net.SetTemperature(id, 25.0);  // 0x0190 at every resolution
  const struct {
    std::uint8_t config, low;
  } cases[] = {{0x1F, 0x97}, {0x3F, 0x93}, {0x5F, 0x91}, {0x7F, 0x90}};
  for (const auto& c : cases) {
    Addressed(b20, {0x4E, 0x4B, 0x46, c.config});
    Convert(b20);
    const auto pad = ReadScratchpad(b20);
    EXPECT_EQ(pad[0], c.low) << "configuration " << int(c.config);
    EXPECT_EQ(pad[1], 0x01);
  }
}

TEST_F(ThermometerTest, ReadingBeforeTheFirstConversionGives85) {
  const auto id = net.AddDS18B20(net.Line(), b20);
  net.SetTemperature(id, 21.0);
  // No clock advance follows the Convert T, so the read comes before the conversion ends and still
  // gives the power-on 85 °C.
  Addressed(b20, {0x44});
  const Bytes pad = ReadScratchpad(b20);
  EXPECT_EQ(pad[0], 0x50);
  EXPECT_EQ(pad[1], 0x05);
}

TEST_F(ThermometerTest, StuckConversionNeverFinishes) {
  struct Case {
    sim::Rom rom;
    std::uint8_t command;
  };
  const auto battery = sim::MakeRom(0x26, 0x1F3A801);
  const auto ids = std::vector<sim::DeviceId>{net.AddDS18B20(net.Line(), b20), net.AddDS18S20(net.Line(), s20),
                                              net.AddDS2438(net.Line(), battery)};
  for (const auto id : ids) net.SetStuckConverting(id, true);
  // The DS2438 is tried with both conversion commands it is sent here; ten seconds later every
  // read slot is still held low.
  for (const Case c : {Case{b20, 0x44}, Case{s20, 0x44}, Case{battery, 0x44}, Case{battery, 0xB4}}) {
    Addressed(c.rom, {c.command});
    clock.Advance(10.0);
    EXPECT_EQ(Touch(0xFF), 0x00) << sim::RomText(c.rom) << " command " << int(c.command);
  }
  // 0x50 is the low byte of the power-on 85 °C, so no conversion ever stored a value.
  EXPECT_EQ(ReadScratchpad(b20)[0], 0x50) << "the value never lands";
  for (const auto id : ids) net.SetStuckConverting(id, false);
  clock.Advance(0.001);
  Addressed(b20, {0x44});
  clock.Advance(0.75);
  EXPECT_EQ(Touch(0xFF), 0xFF) << "freed, the next conversion ends in time";
}

TEST_F(ThermometerTest, AlarmRegistersComeBackFromEepromAfterPowerCycle) {
  const auto id = net.AddDS18B20(net.Line(), b20);
  const auto sid = net.AddDS18S20(net.Line(), s20);
  for (const auto& [rom, dev] : {std::pair{b20, id}, std::pair{s20, sid}}) {
    // Alarm write as the group method makes it: the command in the block, then three bytes.
    Addressed(rom, {0x4E});
    // Write-one slots read back 1, so each touch writes 0xFF to TH, TL and configuration in turn.
    EXPECT_EQ(Touch(0xFF), 0xFF);
    EXPECT_EQ(Touch(0xFF), 0xFF);
    EXPECT_EQ(Touch(0xFF), 0xFF);
    EXPECT_EQ(ReadScratchpad(rom)[2], 0xFF);
    // TH and TL return to the EEPROM values 0x4B/0x46 because no Copy Scratchpad ran.
    net.PowerCycle(dev);
    const Bytes pad = ReadScratchpad(rom);
    EXPECT_EQ(pad[2], 0x4B);
    EXPECT_EQ(pad[3], 0x46);
  }
  // Copy Scratchpad makes the values survive.
  Addressed(b20, {0x4E, 0x11, 0x22, 0x3F});
  Addressed(b20, {0x48});
  clock.Advance(0.011);
  net.PowerCycle(id);
  EXPECT_EQ(ReadScratchpad(b20), (Bytes{0x50, 0x05, 0x11, 0x22, 0x3F, 0xFF, 0x0C, 0x10,
                                        Crc({0x50, 0x05, 0x11, 0x22, 0x3F, 0xFF, 0x0C, 0x10}, 8)}));
  // The EEPROM alarms are set directly, and Recall E2 (0xB8) brings them into the scratchpad.
  net.SetEepromAlarms(sid, 0x30, 0x05);
  Addressed(s20, {0xB8});
  EXPECT_EQ(ReadScratchpad(s20)[2], 0x30) << "Recall E2";
}

TEST_F(ThermometerTest, ReadPowerSupply) {
  const auto ext = sim::MakeRom(0x28, 1), par = sim::MakeRom(0x28, 2), brown = sim::MakeRom(0x10, 3);
  net.AddDS18B20(net.Line(), ext);
  net.AddDS18B20(net.Line(), par, sim::Power::Parasite);
  net.AddDS18S20(net.Line(), brown, sim::Power::ParasiteBrownout);
  // Read Power Supply (0xB4): an externally powered device leaves the slot at 1 and a parasite one
  // pulls it to 0, a browning-out one included.
  Addressed(ext, {0xB4});
  EXPECT_EQ(Touch(0xFF), 0xFF);
  Addressed(par, {0xB4});
  EXPECT_EQ(Touch(0xFF), 0x00);
  Addressed(brown, {0xB4});
  EXPECT_EQ(Touch(0xFF), 0x00);
  Block({0xCC, 0xB4});
  EXPECT_EQ(Touch(0xFF), 0x00) << "any parasite device on the line makes the slot 0";
}

// Convert T as the single method sends it: block, strong pull-up primed, 0x44 touched.
class ParasiteTest : public ThermometerTest {
 protected:
  // Reset and Match ROM with no tail, then the strong pull-up is primed before the 0x44 touch,
  // which echoes the byte; after the wait the second level call drops the pull-up.
  void ConvertWithPullup(const sim::Rom& rom, double waitSeconds) {
    Addressed(rom, {});
    adapter.TMOneWireLevel(session, 0, 1, 2);
    EXPECT_EQ(Touch(0x44), 0x44);
    clock.Advance(waitSeconds);
    adapter.TMOneWireLevel(session, 0, 0, 0);
  }
};

TEST_F(ParasiteTest, BrownoutWithoutPullupGivesNoBusySignalAndAFailedValue) {
  const auto id = net.AddDS18B20(net.Line(), b20, sim::Power::ParasiteBrownout);
  net.SetTemperature(id, 25.0625);
  // A brownout device with no strong pull-up gives no busy slot, and its stored value is the one a
  // failed conversion leaves.
  Addressed(b20, {0x44});
  EXPECT_EQ(Touch(0x01), 0x01) << "no busy signal";
  clock.Advance(1.0);
  const Bytes pad = ReadScratchpad(b20);
  EXPECT_EQ(pad[0], 0xFF);
  EXPECT_EQ(pad[1], 0x07);
  ConvertWithPullup(b20, 1.0);
  EXPECT_EQ(Touch(0x01), 0x01);
  EXPECT_EQ(ReadScratchpad(b20)[0], 0x91) << "with the strong pull-up the conversion succeeds";
}

TEST_F(ParasiteTest, BrownoutWhenThePullupEndsEarly) {
  const auto id = net.AddDS18S20(net.Line(), s20, sim::Power::ParasiteBrownout);
  net.SetTemperature(id, 25);
  ConvertWithPullup(s20, 0.5);
  // The pull-up ends after 0.5 s, before the conversion finishes, so the device resets and 0xAA is
  // its power-on 85 °C.
  EXPECT_EQ(ReadScratchpad(s20)[0], 0xAA) << "browned out to the power-on value";
}

TEST_F(ParasiteTest, WeakPullupParasiteSignalsBusyAndConverts) {
  const auto id = net.AddDS18B20(net.Line(), b20, sim::Power::Parasite);
  net.SetTemperature(id, -10.125);
  Addressed(b20, {0x44});
  // On the weak pull-up alone a plain parasite device still holds the read slot low while
  // converting, and 0.75 s later stores -10.125 (0x5E).
  EXPECT_EQ(Touch(0x01), 0x00);
  clock.Advance(0.75);
  EXPECT_EQ(Touch(0x01), 0x01);
  EXPECT_EQ(ReadScratchpad(b20)[0], 0x5E);
}

TEST_F(ThermometerTest, TemperatureProfileFollowsTheClock) {
  const auto id = net.AddDS18B20(net.Line(), b20);
  // The clock's seconds are set to 0, so 3600 s later is 01:00; with the profile's 4-hour period
  // that is a quarter period, and the check expects 20 plus 4 = 24 °C, 384 in sixteenths.
  clock.Set({46000, 0.0});
  net.SetTemperatureProfile(id, sim::Profile{20.0, 4.0, 4 * 3600.0, 0.0});
  clock.Advance(3600.0 - 0.75);  // the conversion ends at 01:00, a quarter period
  Convert(b20);
  Bytes pad = ReadScratchpad(b20);
  EXPECT_EQ(static_cast<std::int16_t>(pad[0] | pad[1] << 8), 24 * 16);
}

}  // namespace
}  // namespace simtest
