// DS2409 coupler switching. A "closed" line is a branch switched on; "open all lines"
// switches every branch of every reachable coupler off.
#include "bus/CoupWorks.h"

#include <algorithm>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"

namespace kelvix {

namespace {

// 1-Wire ROM commands.
constexpr std::uint8_t kMatchRom = 0x55;
constexpr std::uint8_t kSkipRom = 0xCC;
// DS2409 control functions.
constexpr std::uint8_t kAllLinesOff = 0x66;
constexpr std::uint8_t kDirectOnMain = 0xA5;
constexpr std::uint8_t kSmartOnAux = 0x33;
// A byte of read slots: the reset stimulus of a smart-on, or a byte read back.
constexpr std::uint8_t kReadSlots = 0xFF;

constexpr std::int16_t kAllLinesOffBlock = 2;
constexpr std::int16_t kMainBlock = 10;  // Match ROM, 8 ROM bytes, Direct-on Main
constexpr std::int16_t kAuxBlock = 12;   // Match ROM, 8 ROM bytes, Smart-on Aux, stimulus, presence

// Match ROM on the coupler with this ROM text and one control function, followed by
// `extra` bytes of read slots; then the confirmation byte is read with TMTouchByte.
// At most RetryLimit attempts, and one when it is 0; every unconfirmed one writes its
// numbered message.
void SwitchBranchOn(const std::string& rom, std::uint8_t function, std::int16_t blockLength,
                    const char* message) {
  const auto romBytes = RomBytesFromText(rom);
  for (int j = 1;; ++j) {
    if (j > std::max<int>(MinMod.RetryLimit, 1)) throw Failure(rom + message + "not confirmed");
    // The transfer overwrites the buffer, so every attempt builds the block afresh.
    std::uint8_t block[51] = {};
    block[0] = kMatchRom;
    for (int i = 0; i < 8; ++i) block[1 + i] = romBytes[static_cast<std::size_t>(i)];
    block[9] = function;
    for (int i = 10; i < blockLength; ++i) block[i] = kReadSlots;
    ExpectTouches(MinMod.SessionHandle, kReadSlots, 1);
    TMBlockIO(MinMod.SessionHandle, block, blockLength);  // only the confirmation counts
    if (TMTouchByte(MinMod.SessionHandle, kReadSlots) == function) return;
    MinMod.StatusText = rom + message + std::to_string(j);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void OpenAllLines() {
  int n = 0;
  std::int16_t lastBlock = 0;
  std::int16_t lastByte = 0;
  while (!(lastByte == kAllLinesOff && lastBlock == kAllLinesOffBlock)) {
    std::uint8_t block[4] = {kSkipRom, kAllLinesOff, 0, 0};
    ExpectTouches(MinMod.SessionHandle, kReadSlots, 1);
    lastBlock = TMBlockIO(MinMod.SessionHandle, block, kAllLinesOffBlock);
    const std::int16_t b = TMTouchByte(MinMod.SessionHandle, kReadSlots);
    if (n > 0) MinMod.StatusText = " OPENALL " + std::to_string(n);
    ++n;
    // RetryLimit retries after the first attempt; a confirmed attempt always counts.
    if (n > MinMod.RetryLimit && !(b == kAllLinesOff && lastBlock == kAllLinesOffBlock))
      throw Failure("all lines off not confirmed");
    lastByte = b;
  }
}

void CloseMainLine(const std::string& rom) { SwitchBranchOn(rom, kDirectOnMain, kMainBlock, " MAINCLOSE "); }

void CloseAuxLine(const std::string& rom) { SwitchBranchOn(rom, kSmartOnAux, kAuxBlock, " AUXCLOSE "); }

void ScanCouplerBranches() {
  auto& m = MinMod;
  const std::string coupler = m.BranchPath[1];
  // A branch search also sees the adapter's line, so everything found before is dropped.
  OpenAllLines();
  CloseMainLine(coupler);
  SearchBranch();
  OpenAllLines();
  DropKnownRoms();
  CompactScanRoms();
  bool deepened = false;
  if (m.ScanCount > 0) {
    AppendScanToAll();
    FormatScanRoms();
    m.BranchPath[2] = "Main " + coupler;
    ++m.PathDepth;
    deepened = true;
    InsertScanRows();
  }

  OpenAllLines();
  CloseAuxLine(coupler);
  SearchBranch();
  OpenAllLines();
  DropKnownRoms();
  CompactScanRoms();
  if (m.ScanCount > 0) {
    AppendScanToAll();
    FormatScanRoms();
    m.BranchPath[2] = "Aux " + coupler;
    if (!deepened) ++m.PathDepth;
    InsertScanRows();
  }
}

std::array<std::uint8_t, 8> RomBytesFromText(const std::string& rom) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = 2 * i < rom.size() ? HexDigit(rom[2 * i]) : -1;
    const int low = 2 * i + 1 < rom.size() ? HexDigit(rom[2 * i + 1]) : -1;
    if (high < 0 || low < 0) throw Failure("\"" + rom + "\" is not a 16-digit ROM text");
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

}  // namespace kelvix
