// The stages of the special list: presence probe, DS18x20 conversion start, DS18x20
// read and DS2438 read. They never wait, yield, test for Stop, change the line level or
// switch the couplers off again: the special pass runs inside a 50 ms tick and comes
// back for the result on a later one. A stage reports only through its result (1 or 0)
// and StatusText; nothing is raised to the pass.
#include "special/SpecDsWorks.h"

#include <cstdint>
#include <exception>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "sensors/BusSteps.h"
#include "sensors/dsWorks.h"

namespace kelvix {
namespace {

// DS18B20 / DS18S20 function commands.
constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kWriteScratchpad = 0x4E;
constexpr std::uint8_t kReadScratchpad = 0xBE;
// DS2438 page 0 (status/configuration, temperature, voltage, current, threshold).
constexpr std::uint8_t kPage0 = 0x00;

constexpr std::int16_t kReadByte = 0xFF;
// One read slot followed by seven written zeros: a converting device holds the slot low.
constexpr std::int16_t kReadSlotThenZeros = 0x01;
// Written after TH and TL: a DS18B20's configuration, 12-bit resolution.
constexpr std::uint8_t kConfigByte = 0xFF;

constexpr int kAddressedLength = 9;  // Match ROM and the eight ROM bytes
constexpr int kLastProbedByte = 7;   // of the DS18x20 scratchpad; byte 8 is the CRC

std::string FamilyText(const std::string& rom) { return rom.substr(0, 2); }

bool IsDs18x20(const std::string& family) { return family == "28" || family == "10"; }

// The retry rule of an exchange that ends on a byte read back: after every attempt but
// the first the message names the attempts made before it, and an unconfirmed attempt
// that takes the count past RetryLimit fails the stage; a confirmed one always counts.
void CountAttempt(int& attempts, const std::string& rom, const char* message, bool confirmed) {
  if (attempts > 0) MinMod.StatusText = rom + message + std::to_string(attempts);
  ++attempts;
  if (attempts > MinMod.RetryLimit && !confirmed) throw Failure(rom + message + "retries exhausted");
}

// Write Scratchpad with the marker in TH and TL (and, on a DS18B20, 12-bit
// configuration): what a power loss before the read would undo.
void WriteAlarmMarker(TransferBuffer& buffer, const std::string& rom) {
  PutAddressedBlock(buffer, rom);
  buffer[kAddressedLength] = kWriteScratchpad;
  int attempts = 0;
  std::int16_t echo = 0;
  while (echo != kConfigByte) {
    ExpectTouches(MinMod.SessionHandle, {kMarkerTh, kMarkerTl, kConfigByte});
    TransferBlockTo(buffer, kAddressedLength + 1, rom);
    TMTouchByte(MinMod.SessionHandle, kMarkerTh);
    TMTouchByte(MinMod.SessionHandle, kMarkerTl);
    echo = TMTouchByte(MinMod.SessionHandle, kConfigByte);  // configuration (DS18B20)
    CountAttempt(attempts, rom, " Th Tl Write COMMANDSEND ", echo == kConfigByte);
  }
}

// Convert T, repeated until the device shows that it is converting by holding the read
// slot low. No strong pull-up: a parasite-powered device cannot answer 0 here.
void StartConversion(TransferBuffer& buffer, const std::string& rom) {
  buffer[kAddressedLength] = kConvertT;
  int attempts = 0;
  std::int16_t answer = 1;
  while (answer != 0) {
    ExpectTouches(MinMod.SessionHandle, kReadSlotThenZeros, 1);
    TransferBlockTo(buffer, kAddressedLength + 1, rom);
    answer = TMTouchByte(MinMod.SessionHandle, kReadSlotThenZeros);
    CountAttempt(attempts, rom, " TEMPCONVERT COMMANDSEND ", answer == 0);
  }
}

// Read Scratchpad with CRC, the whole exchange repeated from the tag code on a bad CRC.
ScratchpadBuffer ReadCheckedScratchpad(const std::string& rom) {
  const std::string tag = TagCodeOf(rom);
  int crcFailures = 0;
  ScratchpadBuffer pad{};
  for (;;) {
    TransferBuffer buffer{};
    ExecuteTagCode(tag, false, buffer);
    PutAddressedBlock(buffer, rom);
    buffer[kAddressedLength] = kReadScratchpad;
    ExpectTouches(MinMod.SessionHandle, 0xFF, 9);  // the page and its CRC
    SendBlockWithRetry(buffer, kAddressedLength + 1, rom, " TEMPREAD ");
    PageCheck check = ReadDs18x20Page(rom, pad, buffer, kAddressedLength + 1);
    // Nothing here sees the conversion end, and the pass never waits for one: a lost
    // marker, or the power-on value of a sensor stuck converting, fails the read and the
    // row keeps its previous values. Re-reading cannot change either, so it is not retried;
    // the pass starts the next conversion at once.
    if (check == PageCheck::Good && (!MarkerHeld(pad) || LooksLikePowerOn(rom, pad))) {
      CountFailedPage(crcFailures, rom, PageCheck::PowerOnValue);
      throw Failure(MinMod.StatusText);
    }
    if (check == PageCheck::Good) return pad;
    CountFailedPage(crcFailures, rom, check);
  }
}

}  // namespace

void RunSpecialStage(const std::string& rom, int stage, int& result) {
  const std::string family = FamilyText(rom);
  if (stage == 1 && (family == "26" || IsDs18x20(family))) ProbeSpecialSensor(rom, result);
  if (stage == 2 && IsDs18x20(family)) StartSpecialConversion(rom, result);
  if (stage == 3 && IsDs18x20(family)) ReadSpecialDs18x20(rom, result);
  if (stage == 3 && family == "26") ReadSpecialDs2438(rom, result);
}

void ProbeSpecialSensor(const std::string& rom, int& result) {
  try {
    TransferBuffer buffer{};
    ExecuteTagCode(TagCodeOf(rom), false, buffer);
    // Read Scratchpad (page 0 for a DS2438); the 0x00 after it is clocked over a DS18x20's
    // first scratchpad byte. The byte after the block then reads 0xFF when nobody answers.
    PutAddressedBlock(buffer, rom);
    buffer[kAddressedLength] = kReadScratchpad;
    buffer[kAddressedLength + 1] = kPage0;
    ExpectTouches(MinMod.SessionHandle, kReadByte, 1);
    SendBlockWithRetry(buffer, kAddressedLength + 2, rom, " Spec.TEMPREAD ");
    std::int16_t answer = TMTouchByte(MinMod.SessionHandle, kReadByte);
    // The byte read is a DS18x20's temperature high byte, which is 0xFF from -0.0625 down
    // to -16 °C. Taking that for absence would also stop the row for good: no new
    // conversion would be started, so the scratchpad would keep the value. Such a device
    // still differs from an empty bus further on, at the latest in byte 7 (reserved,
    // 0x10 on both families); an absent one reads 0xFF throughout.
    if (IsDs18x20(FamilyText(rom)))
      for (int byte = 2; byte <= kLastProbedByte && answer == kReadByte; ++byte)
        answer = TMTouchByte(MinMod.SessionHandle, kReadByte);
    result = answer != kReadByte ? 1 : 0;
  } catch (const std::exception&) {
    // A probe that could not ask has no answer: the row is skipped this pass rather than
    // acted on with whatever an earlier stage left in the result.
    result = 0;
  }
}

void StartSpecialConversion(const std::string& rom, int& result) {
  result = 1;
  try {
    TransferBuffer buffer{};
    ExecuteTagCode(TagCodeOf(rom), false, buffer);
    WriteAlarmMarker(buffer, rom);
    StartConversion(buffer, rom);
  } catch (const std::exception&) {
    result = 0;
  }
}

void ReadSpecialDs18x20(const std::string& rom, int& result) {
  for (auto& slot : MinMod.ReadValues) slot.clear();
  result = 1;
  try {
    const ScratchpadBuffer pad = ReadCheckedScratchpad(rom);
    MinMod.ReadValues[0] = FormatReading(Ds18x20Celsius(rom, pad));
  } catch (const std::exception&) {
    for (auto& slot : MinMod.ReadValues) slot.clear();
    result = 0;
  }
}

void ReadSpecialDs2438(const std::string& rom, int& result) {
  try {
    ExchangeDs2438(rom);
  } catch (const std::exception&) {
    result = 0;
  }
}

}  // namespace kelvix
