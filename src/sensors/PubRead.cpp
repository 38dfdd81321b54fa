// PubRead: the regular polling cycle. Under the single method every row is read in turn;
// under the group method every DS18x20 first starts its conversion, one common wait
// follows, then the thermometers are read and last the other rows. The special pass
// lives with the special list.
#include "sensors/PubRead.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "adapters/Abandon.h"
#include "bus/Clock.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "feed/ReadingsFeed.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "lists/ListWork.h"
#include "sensors/BusSteps.h"
#include "sensors/dsWorks.h"

namespace kelvix {
namespace {

constexpr int kFamilyDs18B20 = 0x28;
constexpr int kFamilyDs18S20 = 0x10;
// An empty ROM cell is read as this text under the group method; no node has this key,
// so the row ends with "Err" everywhere.
const std::string kEmptyRomStandIn = "28";

// Every pass takes its row range when it starts: the window may run list commands while
// a reading yields, and the cycle follows the table as it finds it.
int RowsNow() {
  if (MinMod.RegularCount < 0) return 0;
  return MinMod.RegularCount > kListRows ? kListRows : MinMod.RegularCount;
}

std::string& Cell(std::size_t column, int row) { return MinMod.RegularTable[column][static_cast<std::size_t>(row)]; }

// The rows read in this cycle; on a stop, every other row gets back what it held before
// the cycle (see PollRegularSensors).
std::array<bool, kListRows> readThisCycle{};

void CopyReadValues(int row) {
  for (std::size_t s = 0; s < 6; ++s) Cell(5 + s, row) = MinMod.ReadValues[s];
  readThisCycle[static_cast<std::size_t>(row)] = true;
}

std::string GroupRom(int row) {
  const std::string& rom = Cell(2, row);
  return rom.empty() ? kEmptyRomStandIn : rom;
}

bool IsDs18x20(int family) { return family == kFamilyDs18B20 || family == kFamilyDs18S20; }

void ThrowWhenStopped() {
  if (!FMain.Timer1.Enabled) throw Failure("polling switched off");
}

// A stop asked for while a reading waited on the adapter cut that wait short: the reading
// measured nothing, and its row keeps what it held. The host's yield switches the polling
// off, as it does between rows.
void ThrowWhenCutShort() {
  if (!AdapterWaitsAbandoned()) return;
  DoEvents();
  throw Failure("polling switched off");
}

void PollSingle() {
  const int rows = RowsNow();
  for (int r = 0; r < rows; ++r) {
    ThrowWhenStopped();
    // A copy: the reading yields to the window, where a list command may rewrite this
    // cell, and one reading must address one device from its tag code to its last pass.
    const std::string rom = Cell(2, r);
    ReadSensor(rom, 0);
    // A reading cut short by the stop measured nothing: no "Err" for a healthy sensor.
    if (ReadingStopped()) throw Failure("polling switched off");
    ThrowWhenCutShort();
    CopyReadValues(r);
  }
}

void PollGroup() {
  int rows = RowsNow();
  for (int r = 0; r < rows; ++r) {
    ThrowWhenStopped();
    const std::string rom = GroupRom(r);
    if (IsDs18x20(FamilyOf(rom))) ReadSensor(rom, 0);
    ThrowWhenCutShort();
  }
  // One wait for every conversion started above; the window stays blocked meanwhile.
  const auto ms = ParseInt16(FMain.Text1.Text);
  if (!ms || *ms < 0) throw Failure("conversion time is not a whole number from 0 to 32767: " + FMain.Text1.Text);
  SleepMs(*ms);
  rows = RowsNow();
  for (int r = 0; r < rows; ++r) {
    const std::string rom = GroupRom(r);
    if (!IsDs18x20(FamilyOf(rom))) continue;
    ReadSensor(rom, 1);
    ThrowWhenCutShort();
    CopyReadValues(r);
  }
  rows = RowsNow();
  for (int r = 0; r < rows; ++r) {
    ThrowWhenStopped();
    const std::string rom = GroupRom(r);
    if (IsDs18x20(FamilyOf(rom))) continue;
    ReadSensor(rom, 1);
    ThrowWhenCutShort();
    CopyReadValues(r);
  }
}

}  // namespace

void PollRegularSensors() {
  // What the rows held before this cycle, kept for a stop.
  std::array<std::array<std::string, 7>, kListRows> before;
  const int rowsBefore = RowsNow();
  for (int r = 0; r < rowsBefore; ++r)
    for (std::size_t c = 0; c < 7; ++c) before[static_cast<std::size_t>(r)][c] = Cell(c == 0 ? 2 : 4 + c, r);
  readThisCycle.fill(false);
  try {
    for (auto& rom : MinMod.FailedConverts) rom.clear();
    MinMod.FailedCount = 0;
    const int rows = RowsNow();
    for (int r = 0; r < rows; ++r)
      for (std::size_t c = 5; c <= 10; ++c) Cell(c, r).clear();
    if (FMain.Check1.Value == 0) PollSingle();
    else PollGroup();
  } catch (const Failure&) {
    // A row the cycle cannot read: the rows done keep their values, the rest stay empty.
    // Stopped (Stop, SIGTERM): the operator ended the polling, the sensors did not fail.
    // The rows read keep their new values; the row under way and those not reached get
    // back what they held, so the log that follows loses nothing and invents no "Err",
    // and they are not handed on as new readings.
    if (!FMain.Timer1.Enabled) {
      const int rows = std::min(RowsNow(), rowsBefore);
      for (int r = 0; r < rows; ++r) {
        const auto& kept = before[static_cast<std::size_t>(r)];
        if (readThisCycle[static_cast<std::size_t>(r)] || Cell(2, r) != kept[0]) continue;
        for (std::size_t c = 1; c < 7; ++c) Cell(4 + c, r) = kept[c];
        MarkRegularRowKept(r);
      }
    }
  }
  ShowRegularList();
}

}  // namespace kelvix
