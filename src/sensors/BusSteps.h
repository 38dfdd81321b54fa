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
// Reads eight data bytes into pad[0..7] and the CRC byte; true when the CRC over all nine
// is 0. Throws Failure when a byte read returns an error.
bool ReadPageWithCrc(ScratchpadBuffer& pad);
// Reads a DS18B20 / DS18S20 scratchpad: true when the CRC holds and the bytes that are fixed
// in every such device are what they must be (DS18B20: configuration 0xx11111, byte 5 0xFF,
// byte 7 0x10; DS18S20: bytes 4 and 5 0xFF, count per degree 0x10). A CRC-8 lets one
// corrupted page in 256 through, and a reading retried many times on a noisy line meets
// such pages; a page of zeros (a line held low) even has a good CRC. The fixed bits turn
// those pages into the failed read they are instead of a wrong temperature.
bool ReadDs18x20Page(const std::string& rom, ScratchpadBuffer& pad);
// The slot text of a reading: general form, 15 significant digits, locale separator.
std::string FormatReading(double value);
// The family code of a ROM text (its first two characters as hexadecimal). Throws Failure.
int FamilyOf(const std::string& rom);

}  // namespace kelvix
