// The special pass: one sweep over the special list on every polling tick. A DS18x20
// row starts its conversion in one pass and is read in a later one, once the conversion
// time has passed, so the window never waits; a DS2438 row is read whole whenever due.
// Each row's schedule lives in its "Convert", "Timer" and "Time" cells.
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "adapters/Abandon.h"
#include "bus/Clock.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "feed/ReadingsFeed.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "lists/ListWork.h"
#include "lists/WriteResult.h"
#include "sensors/PubRead.h"
#include "special/SpecDsWorks.h"

namespace kelvix {
namespace {

constexpr int kRomColumn = 2;
constexpr int kFirstValueColumn = 5;
constexpr int kConvertColumn = 11;
constexpr int kTimerColumn = 12;
constexpr int kTimeColumn = 13;

constexpr int kStageProbe = 1;
constexpr int kStageStartConversion = 2;
constexpr int kStageRead = 3;

// What one pass carries from row to row: the stage result shared by every stage call
// (a row acts on what the last call left), and whether the view and the log need redoing.
struct SpecialPass {
  int stageResult = 0;
  bool refresh = false;
  bool log = false;
};

// The two setting fields as the pass reads them. The pass lets no window events run,
// so they cannot change under it; a field that does not parse still fails every row
// that needs it, as reading it afresh would.
struct SpecialSettings {
  std::optional<std::int64_t> interval;    // Text4, seconds; nothing when not a number
  bool conversionParsed = false;
  std::optional<double> conversionSeconds;  // Text1 / 1000; nothing when not 0..32767
};

SpecialSettings ReadSpecialSettings() {
  SpecialSettings settings;
  const std::string& text = FMain.Text4.Text;
  if (text.empty()) {
    settings.interval = 0;
  } else if (const auto value = ParseInt32(text)) {
    settings.interval = *value;
  } else if (text.find_first_not_of("0123456789") == std::string::npos) {
    // A run of digits too long for a number: longer than any day, so never due.
    settings.interval = std::numeric_limits<std::int32_t>::max();
  }
  return settings;
}

double ConversionSeconds(SpecialSettings& settings) {
  if (!settings.conversionParsed) {
    settings.conversionParsed = true;
    const auto ms = ParseInt16(FMain.Text1.Text);
    if (ms && *ms >= 0) settings.conversionSeconds = *ms / 1000.0;
  }
  if (!settings.conversionSeconds)
    throw Failure("conversion time \"" + FMain.Text1.Text + "\" is not a number from 0 to 32767");
  return *settings.conversionSeconds;
}

// "Time" as seconds since midnight; empty counts as midnight. The common "HH:MM:SS" that
// the pass itself writes is read directly, since this runs for every row on every tick;
// any other form goes through the general reader.
int StampSeconds(const std::string& cell) {
  if (cell.empty()) return 0;
  const auto digit = [&](std::size_t i) { return static_cast<unsigned>(cell[i] - '0') <= 9; };
  if (cell.size() == 8 && cell[2] == ':' && cell[5] == ':' && digit(0) && digit(1) && digit(3) &&
      digit(4) && digit(6) && digit(7)) {
    const int h = (cell[0] - '0') * 10 + (cell[1] - '0');
    const int m = (cell[3] - '0') * 10 + (cell[4] - '0');
    const int s = (cell[6] - '0') * 10 + (cell[7] - '0');
    if (h <= 23 && m <= 59 && s <= 59) return h * 3600 + m * 60 + s;
  }
  if (const auto seconds = ParseTimeOfDay(cell)) return *seconds;
  throw Failure("\"" + cell + "\" is not a time of day");
}

// The due test on whole seconds: strictly later than the row's stamp plus the interval.
bool RowIsDue(const std::string& timeCell, const SpecialSettings& settings) {
  if (!settings.interval) throw Failure("special interval \"" + FMain.Text4.Text + "\" is not a number");
  const auto stamp = static_cast<std::int64_t>(StampSeconds(timeCell));
  const auto now = static_cast<std::int64_t>(std::floor(SecondsSinceMidnight()));
  return now > stamp + *settings.interval;
}

std::string TimerNow() { return SingleText(static_cast<float>(SecondsSinceMidnight())); }

// ReadValues slots 0..5 into the row's value cells, emptying the slots.
void TakeReadValues(int row) {
  for (int k = 0; k < 6; ++k) {
    MinMod.SpecialTable[kFirstValueColumn + k][row] = std::move(MinMod.ReadValues[k]);
    MinMod.ReadValues[k].clear();
  }
  MarkSpecialRowRead(row);
}

void PollDs18x20Row(int row, const std::string& rom, SpecialPass& pass, SpecialSettings& settings) {
  auto& convert = MinMod.SpecialTable[kConvertColumn][row];
  if (!convert.empty() && convert != "0") {
    // A conversion is pending: read it once its time has passed, then start the next.
    const double limit = ConversionSeconds(settings);
    const auto started = ParseDecimal(MinMod.SpecialTable[kTimerColumn][row]);
    if (!started)
      throw Failure("\"Timer\" \"" + MinMod.SpecialTable[kTimerColumn][row] + "\" is not a number");
    if (!(SecondsSinceMidnight() - *started > limit)) return;

    RunSpecialStage(rom, kStageProbe, pass.stageResult);
    if (pass.stageResult == 0) return;
    RunSpecialStage(rom, kStageRead, pass.stageResult);
    convert.assign(1, '0');
    if (pass.stageResult == 1) {
      TakeReadValues(row);
      MinMod.SpecialTable[kTimeColumn][row] = TimeOfDayText();
      pass.log = true;
    }
    RunSpecialStage(rom, kStageStartConversion, pass.stageResult);
    convert = std::to_string(pass.stageResult);
    MinMod.SpecialTable[kTimerColumn][row] = TimerNow();
    pass.refresh = true;
    return;
  }

  // Idle: start a conversion. A failed start stamps "Time", so the row waits one interval.
  RunSpecialStage(rom, kStageProbe, pass.stageResult);
  if (pass.stageResult == 0) return;
  RunSpecialStage(rom, kStageStartConversion, pass.stageResult);
  convert = std::to_string(pass.stageResult);
  MinMod.SpecialTable[kTimerColumn][row] = TimerNow();
  if (pass.stageResult == 0) MinMod.SpecialTable[kTimeColumn][row] = TimeOfDayText();
  pass.refresh = true;
}

void PollDs2438Row(int row, const std::string& rom, SpecialPass& pass) {
  RunSpecialStage(rom, kStageProbe, pass.stageResult);
  if (pass.stageResult == 0) return;
  RunSpecialStage(rom, kStageRead, pass.stageResult);
  if (pass.stageResult != 1) return;
  TakeReadValues(row);
  MinMod.SpecialTable[kTimeColumn][row] = TimeOfDayText();
  pass.log = true;
  pass.refresh = true;
}

void PollSpecialRow(int row, SpecialPass& pass, SpecialSettings& settings) {
  const std::string& rom = MinMod.SpecialTable[kRomColumn][row];
  const bool ds18x20 = rom.starts_with("28") || rom.starts_with("10");
  // Only a lists file can bring other families here, and no stage serves them.
  if (!ds18x20 && !rom.starts_with("26")) return;
  if (!RowIsDue(MinMod.SpecialTable[kTimeColumn][row], settings)) return;
  if (ds18x20) PollDs18x20Row(row, rom, pass, settings);
  else PollDs2438Row(row, rom, pass);
}

// The first failure of a pass is absorbed; the second ends the pass into the tick.
void CountFailure(int& failures, const std::exception& e) {
  if (++failures > 1) throw Failure(e.what());
}

}  // namespace

void PollSpecialSensors() {
  SpecialPass pass;
  SpecialSettings settings = ReadSpecialSettings();
  int failures = 0;
  const int rows = std::min<int>(MinMod.SpecialCount, kListRows);
  for (int row = 0; row < rows; ++row) {
    // A stop asked for cut the adapter's waits short: the rows left wait for the next run.
    if (AdapterWaitsAbandoned()) break;
    try {
      PollSpecialRow(row, pass, settings);
    } catch (const std::exception& e) {
      CountFailure(failures, e);
    }
  }
  // A failure in the refresh or the log runs both again, as the flags say.
  for (;;) {
    try {
      if (pass.refresh) ShowSpecialList();
      if (pass.log) WriteSpecialLog();
      return;
    } catch (const std::exception& e) {
      CountFailure(failures, e);
    }
  }
}

}  // namespace kelvix
