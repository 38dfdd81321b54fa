// dsWorks: one reading of one listed sensor. ReadSensor picks the reader by family code
// and reading method; each reader reaches its device through the tag code, fills the
// six result slots and ends in its own failure path, so ReadSensor's caller never sees
// a failure.
#include "sensors/dsWorks.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "bus/Clock.h"
#include "bus/CoupWorks.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "sensors/BusSteps.h"

namespace kelvix {
namespace {

// Families read here.
constexpr int kFamilyDs18B20 = 0x28;
constexpr int kFamilyDs18S20 = 0x10;
constexpr int kFamilyDs2438 = 0x26;

// DS18B20 / DS18S20 function commands.
constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kReadScratchpad = 0xBE;
constexpr std::uint8_t kWriteScratchpad = 0x4E;
constexpr std::uint8_t kReadPowerSupply = 0xB4;
// DS2438 memory and conversion commands (Convert T, Read and Write Scratchpad as above).
constexpr std::uint8_t kConvertV = 0xB4;
constexpr std::uint8_t kRecallMemory = 0xB8;
constexpr std::uint8_t kPage0 = 0x00;
// DS2438 status/configuration: AD set selects VDD for Convert V; AD clear selects VAD,
// with IAD, CA and EE set so the current is measured too.
constexpr std::uint8_t kConfigVdd = 0x08;
constexpr std::uint8_t kConfigVad = 0x07;
// Written to page 0 bytes 1 and 2, the temperature register, which the device ignores.
constexpr std::uint8_t kTemperatureFillLow = 0x48;
constexpr std::uint8_t kTemperatureFillHigh = 0x00;

constexpr std::int16_t kOneReadSlot = 0x01;  // one read slot, then seven zero bits
constexpr std::int16_t kReadSlots = 0xFF;    // eight read slots (or eight 1 bits written)
constexpr std::uint8_t kConfigByte = 0xFF;   // written after TH and TL: 12-bit resolution
// Status flags of DS2438 page 0 that a finished conversion leaves clear.
constexpr std::uint8_t kDs2438Busy = 0x50;   // TB (temperature) and ADB (A/D)
constexpr std::uint8_t kDs2438ConfigBits = 0x0F;
constexpr int kPageBytes = 9;                // a scratchpad page and its CRC
constexpr double kCurrentLsb = 0.2441;

bool IsDs18x20(int family) { return family == kFamilyDs18B20 || family == kFamilyDs18S20; }

std::int16_t Word16(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

// The DS18x20 temperature of a scratchpad as slot text.
std::string Ds18x20Temperature(const std::string& rom, const ScratchpadBuffer& pad) {
  return FormatReading(Ds18x20Celsius(rom, pad));
}

// The conversion wait in milliseconds from the conversion time field.
int ConversionTimeMs() {
  const auto ms = ParseInt16(FMain.Text1.Text);
  if (!ms || *ms < 0) throw Failure("conversion time is not a whole number from 0 to 32767: " + FMain.Text1.Text);
  return *ms;
}

bool stopped = false;  // the last reading ended at a stop test

void FailWhenStopped() {
  if (FMain.Timer1.Enabled) return;
  stopped = true;
  throw Failure("polling switched off");
}

// The DS2438 voltage register in hundredths of a volt (a checked page holds 10 bits).
double Ds2438Volts(const ScratchpadBuffer& pad) { return (pad[4] * 256 + pad[3]) / 100.0; }

// A DS2438 conversion takes up to 10 ms, and a page recalled before it ends holds the
// previous result: at 9600 baud the next blocks happened to outlast it, on a faster
// adapter they do not. While converting the device holds read slots at 0, so bytes are
// read until one comes back all ones (a byte across the end reads e.g. 0xF0). That is bus
// work, not a wait, so the special pass may do it too. A read byte takes at least eight
// standard-speed slots of 61 us, so this many cover twice the datasheet time on any
// adapter; the bound is not the retry count, which a low setting would turn into a
// failure of every healthy device.
constexpr int kConversionPolls = 41;
void AwaitDs2438Conversion(const std::string& rom, const char* message) {
  for (int poll = 0; poll < kConversionPolls; ++poll) {
    const std::int16_t answer = TMTouchByte(MinMod.SessionHandle, kReadSlots);
    if (answer < 0) throw Failure("byte read failed with " + std::to_string(answer));
    if (answer == kReadSlots) return;
  }
  MinMod.StatusText = rom + message + std::to_string(kConversionPolls);
  throw Failure("conversion unfinished: " + rom);
}

// Before a Convert T that showed no busy slot is repeated up to the retry bound: a
// device that is not there answers nothing at all, which a page read of ones shows.
void FailWhenSilent(const TransferBuffer& buffer, const std::string& rom) {
  TransferBuffer probe = buffer;
  probe[9] = kReadScratchpad;
  ExpectTouches(MinMod.SessionHandle, kReadSlots, kPageBytes);
  TransferBlockTo(probe, 10, rom);
  ScratchpadBuffer pad{};
  ReadPageWithCrc(pad);
  if (PageIsSilent(pad)) FailNoAnswer(rom);
}

// One addressed DS2438 command block, sent with its retry rule.
void SendDs2438Block(TransferBuffer& buffer, const std::string& rom, std::initializer_list<std::uint8_t> command,
                     const char* word) {
  PutAddressedBlock(buffer, rom);
  std::size_t at = 9;
  for (const std::uint8_t byte : command) buffer[at++] = byte;
  SendBlockWithRetry(buffer, static_cast<int>(at), rom, word);
}

// TH and TL := the marker (and, on a DS18B20, 12-bit resolution), the exchange retried
// until the configuration byte's echo is right. A sensor that loses power before its
// scratchpad is read comes back with its EEPROM alarms instead, which no part holds as
// the marker. Yields after each attempt when asked (the group conversion pass).
void WriteMarker(TransferBuffer& buffer, const std::string& rom, bool yield) {
  PutAddressedBlock(buffer, rom);
  buffer[9] = kWriteScratchpad;
  int k = 0;
  std::int16_t echo = 0;
  while (echo != kConfigByte) {
    ExpectTouches(MinMod.SessionHandle, {kMarkerTh, kMarkerTl, kConfigByte});
    TransferBlockTo(buffer, 10, rom);
    TMTouchByte(MinMod.SessionHandle, kMarkerTh);
    TMTouchByte(MinMod.SessionHandle, kMarkerTl);
    echo = TMTouchByte(MinMod.SessionHandle, kConfigByte);  // configuration (DS18B20)
    if (k > 0) MinMod.StatusText = rom + " Th Tl Write COMMANDSEND " + std::to_string(k);
    ++k;
    if (k > MinMod.RetryLimit && echo != kConfigByte) throw Failure("alarm marker not written: " + rom);
    if (yield) DoEvents();
  }
}

// Proof for a page that may be a power-on value: the marker written again, a conversion
// started and followed to its end by its read slots (the sensor is externally powered,
// as the power-supply test showed). Bus work, not a sleep; bounded by twice the
// datasheet's longest conversion. False when the conversion never ends (a sensor stuck
// converting keeps its power-on register).
bool ConvertAndAwait(TransferBuffer& buffer, const std::string& rom) {
  WriteMarker(buffer, rom, false);
  buffer[9] = kConvertT;
  TransferBlockTo(buffer, 10, rom);
  constexpr double kLongestSeconds = 1.5;
  constexpr int kMostPolls = 20000;  // a bound of its own where the clock stands still
  const LocalTime start = CurrentClock().Now();
  for (int poll = 0; poll < kMostPolls; ++poll) {
    const std::int16_t answer = TMTouchByte(MinMod.SessionHandle, kReadSlots);
    if (answer < 0) throw Failure("byte read failed with " + std::to_string(answer));
    if (answer == kReadSlots) return true;
    const LocalTime now = CurrentClock().Now();
    if ((now.day - start.day) * 86400.0 + now.seconds - start.seconds > kLongestSeconds) break;
  }
  return false;
}

// A DS2438 page recalled after a conversion shows the configuration that was written and
// no busy flag; a device that lost power since shows its EEPROM configuration and empty
// registers instead (VDD 0), which no reading may take.
bool Ds2438PageIsOurs(const ScratchpadBuffer& pad, std::uint8_t config) {
  return (pad[0] & kDs2438ConfigBits) == config && (pad[0] & kDs2438Busy) == 0;
}

}  // namespace

bool ReadingStopped() { return stopped; }

void ReadSensor(const std::string& rom, int phase) {
  stopped = false;
  try {
    const std::string tag = TagCodeOf(rom);
    MinMod.StatusText = "";
    const int family = FamilyOf(rom);
    if (family == kFamilyDs2438) ReadDs2438(rom);
    if (FMain.Check1.Value == 0) {
      if (IsDs18x20(family)) ReadDs18x20Single(rom);
    } else if (IsDs18x20(family)) {
      if (phase == 0) StartGroupConversion(rom);
      else ReadGroupResult(rom);
    }
    // No reader serves this family: the row gets no values, not the previous row's.
    if (family != kFamilyDs2438 && !IsDs18x20(family))
      for (auto& slot : MinMod.ReadValues) slot.clear();
    // The branch must not stay on: the next device may sit behind another coupler.
    if (!tag.empty()) OpenAllLines();
  } catch (const Failure&) {
    for (auto& slot : MinMod.ReadValues) slot = "Err";
  }
  if (!MinMod.StatusText.empty()) FMain.Label6.Caption = MinMod.StatusText;
}

void ReadDs18x20Single(const std::string& rom) {
  for (auto& slot : MinMod.ReadValues) slot.clear();
  try {
    const std::string tag = TagCodeOf(rom);
    TransferBuffer buffer{};
    ScratchpadBuffer pad{};
    int j = 0;  // failed passes of both kinds together
    for (;;) {
      FMain.Label6.Caption = MinMod.StatusText;
      DoEvents();
      FailWhenStopped();
      ExecuteTagCode(tag, false, buffer);
      WriteMarker(buffer, rom, false);
      buffer[9] = kConvertT;
      // Convert T goes out as a touched byte so the strong pull-up can follow it at once:
      // a parasite-powered sensor draws its conversion current from the line.
      int c = 0;
      std::int16_t echo = 0;
      while (echo != kConvertT) {
        TransferBlockTo(buffer, 9, rom);
        TMOneWireLevel(MinMod.SessionHandle, kLevelSet, kLevelStrongPullup, kPrimeAfterByte);
        echo = TMTouchByte(MinMod.SessionHandle, kConvertT);
        if (c > 0) MinMod.StatusText = rom + " TEMPCONVERT COMMANDSEND " + std::to_string(c);
        ++c;
        if (c > MinMod.RetryLimit && echo != kConvertT) throw Failure("Convert T not echoed: " + rom);
      }
      SleepMs(ConversionTimeMs());
      TMOneWireLevel(MinMod.SessionHandle, kLevelSet, kLevelNormal, kPrimeNone);
      // A finished conversion leaves the read slot high: the second touch reads exactly 1.
      ExpectTouches(MinMod.SessionHandle, kOneReadSlot, 2);
      TMTouchByte(MinMod.SessionHandle, kOneReadSlot);
      const std::int16_t done = TMTouchByte(MinMod.SessionHandle, kOneReadSlot);
      if (done != 1) {
        MinMod.StatusText = rom + " TEMPCONVERT FAILED " + std::to_string(j);
        ++j;
        if (j > MinMod.RetryLimit / 10.0) throw Failure("conversion unfinished: " + rom);
        continue;
      }
      buffer[9] = kReadScratchpad;
      ExpectTouches(MinMod.SessionHandle, kReadSlots, kPageBytes);
      SendBlockWithRetry(buffer, 10, rom, " TEMPREAD ");
      PageCheck check = ReadDs18x20Page(rom, pad, buffer, 10);
      // The conversion was seen to end; the marker shows the sensor kept its power since.
      if (check == PageCheck::Good && !MarkerHeld(pad)) check = PageCheck::PowerOnValue;
      if (check == PageCheck::Good) break;
      CountFailedPage(j, rom, check);
    }
    MinMod.ReadValues[0] = Ds18x20Temperature(rom, pad);
  } catch (const Failure&) {
    MinMod.ReadValues[0] = "Err";
  }
}

void StartGroupConversion(const std::string& rom) {
  try {
    const std::string tag = TagCodeOf(rom);
    TransferBuffer buffer{};
    ExecuteTagCode(tag, true, buffer);
    WriteMarker(buffer, rom, true);
    // Accepted when the sensor holds the read slot low, that is when it is converting.
    buffer[9] = kConvertT;
    int l = 0;
    std::int16_t answer = 1;
    while (answer != 0) {
      ExpectTouches(MinMod.SessionHandle, kOneReadSlot, 1);
      TransferBlockTo(buffer, 10, rom);
      answer = TMTouchByte(MinMod.SessionHandle, kOneReadSlot);
      if (answer != 0 && l == 0) FailWhenSilent(buffer, rom);
      if (l > 0) MinMod.StatusText = rom + " TEMPCONVERT COMMANDSEND " + std::to_string(l);
      ++l;
      if (l > MinMod.RetryLimit && answer != 0) throw Failure("conversion not started: " + rom);
      FailWhenStopped();
      FMain.Label6.Caption = MinMod.StatusText;
      DoEvents();
    }
  } catch (const Failure&) {
    if (MinMod.FailedCount < static_cast<std::int16_t>(MinMod.FailedConverts.size()))
      MinMod.FailedConverts[static_cast<std::size_t>(MinMod.FailedCount)] = rom;
    ++MinMod.FailedCount;
  }
}

void ReadGroupResult(const std::string& rom) {
  for (auto& slot : MinMod.ReadValues) slot.clear();
  try {
    const std::size_t recorded = MinMod.FailedCount < 0 ? 0 : static_cast<std::size_t>(MinMod.FailedCount);
    for (std::size_t i = 0; i < recorded && i < MinMod.FailedConverts.size(); ++i)
      if (MinMod.FailedConverts[i] == rom) throw Failure("conversion failed in this cycle: " + rom);
    const std::string tag = TagCodeOf(rom);
    TransferBuffer buffer{};
    ScratchpadBuffer pad{};
    int j = 0;
    bool proven = false;  // a conversion of this reading was seen to end
    for (;;) {
      ExecuteTagCode(tag, false, buffer);
      PutAddressedBlock(buffer, rom);
      buffer[9] = kReadPowerSupply;
      ExpectTouches(MinMod.SessionHandle, kReadSlots, 1);
      TransferBlockTo(buffer, 10, rom);
      if (TMTouchByte(MinMod.SessionHandle, kReadSlots) == 0) {
        MinMod.ReadValues[0] = "Parasit";
        return;
      }
      buffer[9] = kReadScratchpad;
      ExpectTouches(MinMod.SessionHandle, kReadSlots, kPageBytes);
      SendBlockWithRetry(buffer, 10, rom, " TEMPREAD ");
      PageCheck check = ReadDs18x20Page(rom, pad, buffer, 10);
      // Nothing in this pass saw the conversion end: a lost marker, or the power-on
      // value of a sensor stuck converting, is no reading. It is retried with a
      // conversion followed to its end, whose result then stands whatever it is.
      if (check == PageCheck::Good && (!MarkerHeld(pad) || (!proven && LooksLikePowerOn(rom, pad))))
        check = PageCheck::PowerOnValue;
      if (check == PageCheck::Good) {
        MinMod.ReadValues[0] = Ds18x20Temperature(rom, pad);
        return;
      }
      CountFailedPage(j, rom, check);
      if (check == PageCheck::PowerOnValue) {
        if (!ConvertAndAwait(buffer, rom)) throw Failure("conversion never ended: " + rom);
        proven = true;
      }
    }
  } catch (const Failure&) {
    MinMod.ReadValues[0] = "Err";
  }
}

void ExchangeDs2438(const std::string& rom) {
  const std::string tag = TagCodeOf(rom);
  TransferBuffer buffer{};
  ScratchpadBuffer pad{};
  int j = 0;  // failed page reads of both halves together
  double vdd = 0.0;
  for (;;) {
    ExecuteTagCode(tag, false, buffer);
    SendDs2438Block(buffer, rom, {kWriteScratchpad, kPage0, kConfigVdd, kTemperatureFillLow, kTemperatureFillHigh},
                    " Reg Write Comm Send ");
    SendDs2438Block(buffer, rom, {kConvertV}, " Volt Convert Comm Send ");
    AwaitDs2438Conversion(rom, " Volt Convert FAILED ");
    SendDs2438Block(buffer, rom, {kRecallMemory, kPage0}, " Recall Comm Send ");
    ExpectTouches(MinMod.SessionHandle, kReadSlots, kPageBytes);
    SendDs2438Block(buffer, rom, {kReadScratchpad, kPage0}, " Read Comm Send ");
    PageCheck check = ReadDs2438Page(rom, pad, buffer, 11);
    if (check == PageCheck::Good && !Ds2438PageIsOurs(pad, kConfigVdd)) check = PageCheck::PowerOnValue;
    if (check != PageCheck::Good) {
      CountFailedPage(j, rom, check);
      continue;
    }
    vdd = Ds2438Volts(pad);
    SendDs2438Block(buffer, rom, {kWriteScratchpad, kPage0, kConfigVad, kTemperatureFillLow, kTemperatureFillHigh},
                    " Reg Write Comm Send ");
    SendDs2438Block(buffer, rom, {kConvertT}, " Temp Convert Comm Send ");
    AwaitDs2438Conversion(rom, " Temp Convert FAILED ");
    SendDs2438Block(buffer, rom, {kConvertV}, " Volt Convert Comm Send ");
    AwaitDs2438Conversion(rom, " Volt Convert FAILED ");
    SendDs2438Block(buffer, rom, {kRecallMemory, kPage0}, " Recall Comm Send ");
    ExpectTouches(MinMod.SessionHandle, kReadSlots, kPageBytes);
    SendDs2438Block(buffer, rom, {kReadScratchpad, kPage0}, " Readd Comm Send ");
    check = ReadDs2438Page(rom, pad, buffer, 11);
    if (check == PageCheck::Good && !Ds2438PageIsOurs(pad, kConfigVad)) check = PageCheck::PowerOnValue;
    if (check == PageCheck::Good) break;
    CountFailedPage(j, rom, check);
  }
  const double current = Word16(pad[5], pad[6]) * kCurrentLsb;
  const double temperature = Word16(pad[1], pad[2]) / 256.0;
  const double vad = Ds2438Volts(pad);
  for (auto& slot : MinMod.ReadValues) slot.clear();
  MinMod.ReadValues[0] = FormatReading(temperature);
  MinMod.ReadValues[1] = FormatReading(vdd);
  MinMod.ReadValues[2] = FormatReading(vad);
  MinMod.ReadValues[3] = FormatReading(current);
}

void ReadDs2438(const std::string& rom) {
  try {
    ExchangeDs2438(rom);
  } catch (const Failure&) {
    for (std::size_t i = 0; i < 4; ++i) MinMod.ReadValues[i] = "Err";
  }
}

}  // namespace kelvix
