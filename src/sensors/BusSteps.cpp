// The bus steps every reader shares: fetching and executing the tag code that switches
// the device's coupler branch on, the addressed command block, the retried block
// transfer, the page read with its CRC-8, and the text form of a reading.
//
// Every retried exchange follows one rule: RetryLimit retries after the first transfer,
// so RetryLimit + 1 transfers are made before giving up, a confirmed one always counts,
// and RetryLimit 0 means one transfer and no retry. Operators rely on the counts in the
// status messages, which name the transfers made before the current one.
#include "sensors/BusSteps.h"

#include <cmath>
#include <string>

#include "adapters/DriverCodes.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "sensors/LineHealth.h"

namespace kelvix {
namespace {

constexpr std::uint8_t kMatchRom = 0x55;
constexpr std::uint8_t kReadByteSlots = 0xFF;  // eight read slots
constexpr std::int16_t kCrc8 = 0;              // TMCRC type: the 8-bit 1-Wire CRC
constexpr int kSignificantDigits = 15;
constexpr std::int16_t kNoPresence = -7;  // TMBlockIO: the reset found no presence (TNO_DEVICE)
constexpr int kFamilyDs18B20 = 0x28;
// What any of these thermometers can measure.
constexpr double kLowestCelsius = -55.0;
constexpr double kHighestCelsius = 125.0;

// The value of one hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte written by the two characters of text starting at pos. Throws Failure.
std::uint8_t HexByteAt(const std::string& text, std::size_t pos) {
  if (pos + 2 > text.size()) throw Failure("not a hexadecimal byte at " + std::to_string(pos) + ": " + text);
  const int high = HexDigit(text[pos]);
  const int low = HexDigit(text[pos + 1]);
  if (high < 0 || low < 0) throw Failure("not a hexadecimal byte at " + std::to_string(pos) + ": " + text);
  return static_cast<std::uint8_t>(high * 16 + low);
}

// A block that failed in the adapter (it lost its transport, hung, or answered garbage)
// says nothing of the 1-Wire line: it is not counted against the line, so it neither
// reports the line noisy nor makes every page be read twice.
void NoteExchange(double result, bool failed) {
  const bool adapterFault = result == kErrComFailure || result <= kErrInvalidSession;
  if (!adapterFault) NoteLineExchange(failed);
}

}  // namespace

std::string TagCodeOf(const std::string& rom) {
  const int index = FMain.TreeView1.IndexOfKey(rom);
  if (index == 0) throw Failure("no tree node for " + rom);
  return FMain.TreeView1.Node(index).Tag;
}

void ExecuteTagCode(const std::string& tag, bool yield, TransferBuffer& buffer) {
  // Half the character count, kept as a real number: a tag with an odd number of
  // characters never matches a whole transfer count, so it runs out of retries.
  const double n = static_cast<double>(tag.size()) / 2.0;
  for (std::size_t i = 0; static_cast<double>(i) <= n - 1.0; ++i) {
    if (i >= buffer.size()) throw Failure("tag code longer than the transfer buffer: " + tag);
    buffer[i] = HexByteAt(tag, 2 * i);
  }
  // Rounded half to even, as the driver's callers always did.
  const auto count = static_cast<std::int16_t>(std::nearbyint(n));
  // Half a byte more than the buffer holds would round up to a transfer past its end.
  if (static_cast<std::size_t>(count) > buffer.size()) throw Failure("tag code longer than the transfer buffer: " + tag);
  int counter = 0;
  double result = 0.0;
  while (result != n) {
    result = TransferBlock(buffer, count);
    if (count > 0) NoteExchange(result, result != n);
    if (counter > 0) MinMod.StatusText = tag + " TAGCODEEXECUTE " + std::to_string(counter);
    ++counter;
    if (counter > MinMod.RetryLimit && result != n) throw Failure("tag code not executed: " + tag);
    if (yield) DoEvents();
  }
}

std::int16_t TransferBlock(const TransferBuffer& buffer, int length) {
  TransferBuffer sent = buffer;
  return TMBlockIO(MinMod.SessionHandle, sent.data(), static_cast<std::int16_t>(length));
}

void PutAddressedBlock(TransferBuffer& buffer, const std::string& rom) {
  buffer[0] = kMatchRom;
  for (std::size_t k = 0; k < 8; ++k) buffer[1 + k] = HexByteAt(rom, 2 * k);
}

void SendBlockWithRetry(TransferBuffer& buffer, int length, const std::string& rom, const std::string& word) {
  int counter = 0;
  int result = 0;
  while (result != length) {
    result = TransferBlockTo(buffer, length, rom);
    if (counter > 0) MinMod.StatusText = rom + word + std::to_string(counter);
    ++counter;
    if (counter > MinMod.RetryLimit && result != length) throw Failure("block not transferred:" + word + rom);
  }
}

bool ReadPageWithCrc(ScratchpadBuffer& pad) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    const std::int16_t answer = TMTouchByte(MinMod.SessionHandle, kReadByteSlots);
    if (answer < 0) throw Failure("byte read failed with " + std::to_string(answer));
    const auto byte = static_cast<std::uint8_t>(answer);
    pad[i] = byte;
    crc = static_cast<std::uint8_t>(TMCRC(1, &byte, crc, kCrc8));
  }
  return crc == 0;
}

bool PageIsSilent(const ScratchpadBuffer& pad) {
  for (std::size_t i = 0; i < 9; ++i)
    if (pad[i] != 0xFF) return false;
  return true;
}

void FailNoAnswer(const std::string& rom) {
  MinMod.StatusText = rom + " NO ANSWER ";
  throw Failure("no answer from " + rom);
}

std::int16_t TransferBlockTo(const TransferBuffer& buffer, int length, const std::string& rom) {
  const std::int16_t result = TransferBlock(buffer, length);
  if (result == kNoPresence) FailNoAnswer(rom);
  NoteExchange(static_cast<double>(result), result != length);
  return result;
}

namespace {

// The checks of one DS18x20 page already read with a good CRC.
PageCheck CheckDs18x20Page(const std::string& rom, const ScratchpadBuffer& pad) {
  bool zeros = true;
  for (std::size_t i = 0; i < 8; ++i) zeros = zeros && pad[i] == 0;
  if (zeros) return PageCheck::NotSuchAPage;
  constexpr std::uint8_t kConfigFixedMask = 0x9F;  // bit 7 reads 0, bits 0 to 4 read 1
  constexpr std::uint8_t kConfigFixedBits = 0x1F;
  if (FamilyOf(rom) == kFamilyDs18B20 && (pad[4] & kConfigFixedMask) != kConfigFixedBits)
    return PageCheck::NotSuchAPage;
  // The DS18S20 fixes its reserved bytes 4 and 5 at 0xFF and COUNT PER C at 16; no part
  // sold under its family code is known to differ, and on a noisy line these 24 bits turn
  // most corrupted pages that slip past the CRC into the failed reads they are.
  constexpr std::uint8_t kCountPerDegree = 0x10;
  if (FamilyOf(rom) != kFamilyDs18B20 && (pad[4] != 0xFF || pad[5] != 0xFF || pad[7] != kCountPerDegree))
    return PageCheck::NotSuchAPage;
  const double celsius = Ds18x20Celsius(rom, pad);
  if (celsius < kLowestCelsius || celsius > kHighestCelsius) return PageCheck::ImpossibleValue;
  return PageCheck::Good;
}

PageCheck CheckDs2438Page(const ScratchpadBuffer& pad) {
  constexpr int kVoltageMax = 1023;  // 10 bits of 10 mV
  constexpr int kCurrentMin = -1024;  // 10 bits and the sign, extended through bits 10 to 15
  constexpr int kCurrentMax = 1023;
  const int voltage = pad[3] | (pad[4] << 8);
  const int current = static_cast<std::int16_t>(static_cast<std::uint16_t>(pad[5] | (pad[6] << 8)));
  const double celsius = static_cast<std::int16_t>(static_cast<std::uint16_t>(pad[1] | (pad[2] << 8))) / 256.0;
  if (voltage > kVoltageMax || current < kCurrentMin || current > kCurrentMax || celsius < kLowestCelsius ||
      celsius > kHighestCelsius)
    return PageCheck::ImpossibleValue;
  return PageCheck::Good;
}

// One page read and its checks; a line failure is noted for every kind but a good page.
template <typename Check>
PageCheck ReadAndCheck(const std::string& rom, ScratchpadBuffer& pad, Check check) {
  if (!ReadPageWithCrc(pad)) {
    if (PageIsSilent(pad)) FailNoAnswer(rom);
    NoteLineExchange(true);
    return PageCheck::BadCrc;
  }
  const PageCheck result = check(pad);
  NoteLineExchange(result != PageCheck::Good);
  return result;
}

// The page read of a reader, with a second read of the same page while the line has
// shown errors lately: a damaged page that passed the CRC and the checks is then caught
// by a read that differs from it. The device sends the same bytes again as long as no
// command came between, so a clean line costs nothing here and a noisy one one read.
template <typename Check>
PageCheck ReadPageTrusted(const std::string& rom, ScratchpadBuffer& pad, const TransferBuffer& readBlock, int length,
                          Check check) {
  const bool confirm = LineShowedErrors();
  const PageCheck first = ReadAndCheck(rom, pad, check);
  if (first != PageCheck::Good || !confirm) return first;
  // The page's nine bytes follow the block unconditionally: announced, they go with it.
  ExpectTouches(MinMod.SessionHandle, kReadByteSlots, 9);
  if (TransferBlockTo(readBlock, length, rom) != length) return PageCheck::Mismatch;
  ScratchpadBuffer again{};
  const PageCheck second = ReadAndCheck(rom, again, check);
  if (second != PageCheck::Good) return second;
  for (std::size_t i = 0; i < 9; ++i)
    if (again[i] != pad[i]) {
      NoteLineExchange(true);
      return PageCheck::Mismatch;
    }
  return PageCheck::Good;
}

}  // namespace

PageCheck ReadDs18x20Page(const std::string& rom, ScratchpadBuffer& pad, const TransferBuffer& readBlock, int length) {
  return ReadPageTrusted(rom, pad, readBlock, length,
                         [&rom](const ScratchpadBuffer& page) { return CheckDs18x20Page(rom, page); });
}

PageCheck ReadDs2438Page(const std::string& rom, ScratchpadBuffer& pad, const TransferBuffer& readBlock, int length) {
  return ReadPageTrusted(rom, pad, readBlock, length, [](const ScratchpadBuffer& page) { return CheckDs2438Page(page); });
}

bool MarkerHeld(const ScratchpadBuffer& pad) { return pad[2] == kMarkerTh && pad[3] == kMarkerTl; }

bool LooksLikePowerOn(const std::string& rom, const ScratchpadBuffer& pad) {
  const double celsius = Ds18x20Celsius(rom, pad);
  if (FamilyOf(rom) != kFamilyDs18B20) return celsius == 85.0;
  constexpr std::uint8_t kCloneDByte7 = 0x66;  // the clones that come up at 25 C
  if (pad[7] == kCloneDByte7) return celsius == 25.0;
  return celsius == 85.0 && pad[6] != static_cast<std::uint8_t>(0x10 - (pad[0] & 0x0F));
}

void CountFailedPage(int& j, const std::string& rom, PageCheck check) {
  ++j;
  const char* message = check == PageCheck::NotSuchAPage      ? " PAGE REFUSED "
                        : check == PageCheck::ImpossibleValue ? " VALUE REFUSED "
                        : check == PageCheck::Mismatch        ? " PAGE MISMATCH "
                        : check == PageCheck::PowerOnValue    ? " POWER-ON VALUE "
                                                              : " CRC FAILED ";
  MinMod.StatusText = rom + message + std::to_string(j);
  if (j > MinMod.RetryLimit) throw Failure("page read failed: " + rom);
}

double Ds18x20Celsius(const std::string& rom, const ScratchpadBuffer& pad) {
  auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(pad[0] | (pad[1] << 8)));
  if (FamilyOf(rom) != kFamilyDs18B20) return raw * 0.5;
  // R1 R0 of the configuration: 9 bits (0) to 12 bits (3); the 3 - code lowest bits of
  // the reading are undefined below 12 bits.
  const int code = (pad[4] >> 5) & 0x03;
  const int undefined = (1 << (3 - code)) - 1;
  raw = static_cast<std::int16_t>(raw & ~undefined);
  return raw * 0.0625;
}

std::string FormatReading(double value) {
  return GeneralNumberText(value, kSignificantDigits, DecimalSeparator());
}

int FamilyOf(const std::string& rom) { return HexByteAt(rom, 0); }

}  // namespace kelvix
