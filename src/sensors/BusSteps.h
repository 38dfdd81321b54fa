#pragma once
// Bus steps shared by every reader, regular and special: the tag code, the addressed
// command block, the retried block transfer, the page read with CRC and the text form of
// a reading. Each step throws Failure into the failure path of the procedure using it.
#include <array>
#include <cstdint>
#include <string>

namespace kelvix {

// The 51-byte transfer buffer of one reading procedure.
using TransferBuffer = std::array<std::uint8_t, 51>;
// The 11-byte scratchpad buffer; a page read fills entries 0..7.
using ScratchpadBuffer = std::array<std::uint8_t, 11>;

// The tag text of the tree node keyed by the ROM text. Throws Failure when there is none.
std::string TagCodeOf(const std::string& rom);
// Sends the tag code's bytes as one block, retried within RetryLimit with
// tag & " TAGCODEEXECUTE " & count; yields to the window after each attempt when asked.
void ExecuteTagCode(const std::string& tag, bool yield, TransferBuffer& buffer);
// One TMBlockIO transfer of the first length bytes (a bus reset, then the bytes); returns
// its result. The buffer keeps the bytes as they were built: the adapter hands back what
// it read in place of what it sent, and on a noisy bus a flipped read slot would change
// the ROM bytes that the next transfer of the same buffer sends, so that it addresses no
// device and reads a page of ones that a further flip or two can pass as good. Nothing
// reads those bytes back.
std::int16_t TransferBlock(const TransferBuffer& buffer, int length);
// Buffer[0] := 0x55, buffer[1..8] := the ROM bytes of the text. Throws Failure on bad hex.
void PutAddressedBlock(TransferBuffer& buffer, const std::string& rom);
// Sends the first length bytes until the transfer reports length bytes, within RetryLimit,
// with rom & word & count as the retry message.
void SendBlockWithRetry(TransferBuffer& buffer, int length, const std::string& rom, const std::string& word);
// Reads eight data bytes into pad[0..7] and the CRC byte (kept in pad[8]); true when the
// CRC over all nine is 0. Throws Failure when a byte read returns an error.
bool ReadPageWithCrc(ScratchpadBuffer& pad);
// True when the last page read was nine bytes 0xFF: nobody drove a single read slot, so
// the device addressed is not on the bus (a page of ones has no good CRC either).
bool PageIsSilent(const ScratchpadBuffer& pad);
// The end of a reading whose device does not answer at all: rom & " NO ANSWER " in
// StatusText, then Failure. Retrying cannot help, and under the single method every
// retry would cost a conversion wait.
[[noreturn]] void FailNoAnswer(const std::string& rom);
// One TMBlockIO transfer as TransferBlock, for an exchange with the device of this ROM:
// a reset that finds no presence at all ends the reading through FailNoAnswer.
std::int16_t TransferBlockTo(const TransferBuffer& buffer, int length, const std::string& rom);

// What a checked page read came to. Every kind but Good is a failed read, retried like a
// bad CRC; each has its own status text.
enum class PageCheck {
  Good,
  BadCrc,          // " CRC FAILED "
  NotSuchAPage,    // " PAGE REFUSED ": bytes no such device sends (a line held low)
  ImpossibleValue, // " VALUE REFUSED ": a reading the device cannot produce
  Mismatch,        // " PAGE MISMATCH ": on a line that showed errors, a second read differed
  PowerOnValue     // " POWER-ON VALUE ": the device lost power since its conversion began
};
// The alarm registers TH and TL between the start of a conversion and its read. A device
// that loses power comes back with TH and TL from its EEPROM, so the pair must be one no
// part holds there: not the factory 4B 46 of the genuine part, not 55 00 or 55 05 of the
// clones, not FF FF of the clone without EEPROM. TH below TL is no pair an operator stores
// as alarm limits; like FF FF it keeps the alarm flag set after every conversion.
constexpr std::uint8_t kMarkerTh = 0xA5;
constexpr std::uint8_t kMarkerTl = 0x5A;
// Reads a DS18B20 / DS18S20 scratchpad and checks it. A CRC-8 lets one corrupted page in
// 256 through, and a reading retried on a noisy line meets such pages; a page of zeros (a
// line held low) even has a good CRC. Refused besides a bad CRC: a page of zeros, a
// DS18B20 configuration byte whose fixed bits are wrong (bit 7 reads 0, bits 0 to 4 read
// 1 on every DS18B20-like part), DS18S20 reserved bytes other than the datasheet's, and a
// temperature outside -55 to +125 C. The DS18B20's reserved bytes are not checked: the
// clones that fill most probes sold send other values there.
// While the line has shown errors lately, the read block (the first `length` bytes of
// `readBlock`) is sent again and the page kept only when the second read is the same.
// A silent page ends the reading through FailNoAnswer.
PageCheck ReadDs18x20Page(const std::string& rom, ScratchpadBuffer& pad, const TransferBuffer& readBlock, int length);
// Reads DS2438 page 0 and checks it: the voltage register holds 10 bits, the current
// register 10 bits and their sign, the temperature lies within -55 to +125 C; a second,
// agreeing read on a line that showed errors, as above. A silent page ends the reading
// through FailNoAnswer.
PageCheck ReadDs2438Page(const std::string& rom, ScratchpadBuffer& pad, const TransferBuffer& readBlock, int length);
// True when a DS18x20 page holds TH and TL as the conversion start wrote them.
bool MarkerHeld(const ScratchpadBuffer& pad);
// True when a DS18x20 page may be the power-on scratchpad rather than a conversion: the
// power-on temperature (85 C; 25 C on the clones whose reserved byte 7 is 0x66) with
// nothing that shows a conversion happened (a genuine DS18B20 sets byte 6 to
// 0x10 - (byte 0 & 0x0F) after each conversion, 0x0C at power-on).
bool LooksLikePowerOn(const std::string& rom, const ScratchpadBuffer& pad);
// Counts a failed page read in the reader's pass count j and writes rom & message & j;
// throws Failure once j exceeds RetryLimit.
void CountFailedPage(int& j, const std::string& rom, PageCheck check);
// The temperature of a good DS18B20 / DS18S20 scratchpad in C: 1/16 degree a count on a
// DS18B20, whose low bits below its resolution (configuration byte) are undefined and
// left out; 1/2 degree a count on a DS18S20.
double Ds18x20Celsius(const std::string& rom, const ScratchpadBuffer& pad);

// The slot text of a reading: general form, 15 significant digits, locale separator.
std::string FormatReading(double value);
// The family code of a ROM text (its first two characters as hexadecimal). Throws Failure.
int FamilyOf(const std::string& rom);

}  // namespace kelvix
