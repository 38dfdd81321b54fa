#pragma once
// MinMod: the shared state of the whole program and the procedures of the branch search
// and the outline's rows. Start-up, session start and the topology build stand above the
// lists, sensors and tree they use: network/StartUp.h and network/Discovery.h. Every table is fixed in size, zeroed at start
// and alive for the whole run; text tables are addressed [column][row].
#include <array>
#include <cstdint>
#include <string>

#include "adapters/Adapter.h"

namespace kelvix {

// A ROM code as the adapter delivers it: eight 16-bit entries, one byte value each,
// family code in entry 0, CRC byte in entry 7.
using RomRow = std::array<std::int16_t, 8>;

template <std::size_t Columns, std::size_t Rows>
using TextTable = std::array<std::array<std::string, Rows>, Columns>;

constexpr int kTopologyColumns = 5;
constexpr int kTopologyRows = 1001;
constexpr int kListRows = 101;
constexpr int kRegularColumns = 11;
constexpr int kSpecialColumns = 14;

struct MinModState {
  std::int32_t SessionHandle = 0;
  std::int16_t PortNum = 0;
  std::int16_t PortType = 0;
  std::array<std::uint8_t, kStateBufferSize> StateBuffer{};
  RomRow FamilyProbe{};
  std::array<RomRow, 101> ScanRoms{};
  std::int16_t ScanCount = 0;
  std::array<RomRow, 101> AllRoms{};
  std::int16_t AllCount = 0;
  std::array<std::string, 101> ScanRomText;
  TextTable<kTopologyColumns, kTopologyRows> TopologyTable;
  std::array<std::string, 6> BranchPath;
  std::int16_t PathDepth = 0;
  std::array<std::string, 11> FamilyCodes;
  TextTable<kRegularColumns, kListRows> RegularTable;
  std::int16_t RegularCount = 0;
  TextTable<kSpecialColumns, kListRows> SpecialTable;
  std::int16_t SpecialCount = 0;
  std::array<std::string, 6> ReadValues;
  std::array<std::string, 101> FailedConverts;
  std::int16_t FailedCount = 0;
  std::string StatusText;
  std::int16_t RetryLimit = 0;
  std::int16_t MaxDevices = 0;
};

extern MinModState MinMod;

// A cell of TopologyTable; a Failure instead of a write past the table when an outline
// (for instance one loaded from a file) claims more rows than the table holds.
std::string& TopologyCell(int column, int row);
// A count cell of TopologyTable as a number; an empty cell counts 0.
int TopologyNumber(int column, int row);
// Empties row 0, where the walks over the outline keep their running counts.
void EmptyTopologyScratchRow();

// Both retried loops of a discovery (session start, search) allow this many retries after
// the first attempt, so a retry setting meant for single exchanges does not stall a whole
// discovery.
int DiscoveryRetries();
// Searches the reachable devices into ScanRoms rows 0..ScanCount-1. Throws Failure.
void SearchBranch();
// Appends ScanRoms rows 0..ScanCount-1 to AllRoms. Throws Failure when AllRoms is full.
void AppendScanToAll();
// ScanRomText(k) := ROM text of ScanRoms row k.
void FormatScanRoms();
// Zeroes every ScanRoms row already present in AllRoms.
void DropKnownRoms();
// Moves the non-empty ScanRoms rows down over the empty ones; ScanCount := their number.
void CompactScanRoms();
// Inserts ScanRomText rows as the last children of the node named by BranchPath/PathDepth.
void InsertScanRows();
// Moves TopologyTable rows start..last down by n.
void ShiftTopologyRows(int start, int n);

// The 16-digit uppercase ROM text of a ROM row.
std::string RomText(const RomRow& rom);

}  // namespace kelvix
