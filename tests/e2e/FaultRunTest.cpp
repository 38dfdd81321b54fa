// Polling the day's network through bus faults, in virtual time: read bits flipped at 1 %
// and at 10 %, block transfers cut short, the adapter gone for half a minute. Whatever
// the faults do, a logged reading is either the sensor's true reading at its resolution
// or "Err", in log1.txt, log2.txt and history.db alike; no tick hangs; and once the
// faults stop, every row reads again.
//
// KELVIX_E2E_CYCLES sets the regular cycles of each fault phase (default 200); the long
// run, outside CI, is for example
//   KELVIX_E2E_CYCLES=50000 build/tests/test_e2e --gtest_filter='FaultRun.*'
// (docs/readings.md gives its figures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "e2e/DayNetwork.h"
#include "form/convert.h"
#include "history/History.h"
#include "history/HistoryDb.h"
#include "network/StartUp.h"
#include "ui/DataFolderFixture.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

using e2e::DaySensor;

int CyclesPerPhase() {
  const char* text = std::getenv("KELVIX_E2E_CYCLES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 200;
}

class FaultRun : public testing::DataFolderTest {
 protected:
  static constexpr double kTick = 0.05;
  // A tick that runs longer than this (in virtual time) counts as hung: the slowest
  // honest cycle retries every sensor to its bound, about half a minute each.
  static constexpr double kLongestTick = 3600;

  void SetUp() override {
    DataFolderTest::SetUp();
    SetDecimalSeparator('.');
    InstallClock(&clock);
    adapter = std::make_unique<sim::SimAdapter>(*day.net);
    InstallAdapter(adapter.get());
    // Single method, a regular cycle right after the last, 20 retries, a special pass
    // due every second.
    WriteFile("set1.txt", "0,1000,0,20,0,0,1\r\n");
    StartUp();
    // The garage thermometer and the battery monitor go to the special list.
    for (const DaySensor* s : {&day.garage, &day.battery}) {
      FMain.ListView1.SelectedIndex = RowOf(*s) + 1;
      UpDown3_DownClick();
    }
    for (int r = 0; r < MinMod.RegularCount; ++r) regular.push_back(SensorOf(MinMod.RegularTable[2][r]));
    for (int r = 0; r < MinMod.SpecialCount; ++r) special.push_back(SensorOf(MinMod.SpecialTable[2][r]));
    ASSERT_EQ(regular.size(), 5u);
    ASSERT_EQ(special.size(), 2u);
    // Every reading also goes to the history, which is checked at the end of a run.
    ASSERT_TRUE(history::StartHistory(history::kDefaultDays));
    Command3_Click();
    ASSERT_TRUE(FMain.Timer1.Enabled);
  }
  void TearDown() override {
    history::StopHistory();
    RemoveAllReadingsListeners();
    InstallClock(nullptr);
    DataFolderTest::TearDown();
  }

  int RowOf(const DaySensor& s) {
    for (int r = 0; r < MinMod.RegularCount; ++r)
      if (MinMod.RegularTable[2][r] == s.rom) return r;
    ADD_FAILURE() << s.rom << " is not listed";
    return 0;
  }
  const DaySensor* SensorOf(const std::string& rom) {
    for (const DaySensor* s : day.TreeOrderList())
      if (s->rom == rom) return s;
    ADD_FAILURE() << "no sensor " << rom;
    return nullptr;
  }

  // A row's six logged values: the reading, or a failure ("Err" first, nothing but
  // "Err" or empty fields after it), or, in the special log, nothing yet. Anything else
  // is a wrong value.
  enum class Verdict { Right, Failed, NotYet, Wrong };
  static Verdict Judge(const std::vector<std::string>& fields, const DaySensor& sensor, bool special) {
    if (std::equal(sensor.values.begin(), sensor.values.end(), fields.begin())) return Verdict::Right;
    if (special && std::all_of(fields.begin(), fields.begin() + 6, [](const std::string& f) { return f.empty(); }))
      return Verdict::NotYet;
    if (fields[0] != "Err") return Verdict::Wrong;
    for (std::size_t i = 0; i < 6; ++i)
      if (fields[i] != "Err" && !fields[i].empty()) return Verdict::Wrong;
    return Verdict::Failed;
  }

  struct Tally {
    int right = 0, failed = 0;
    std::vector<std::string> wrong;
  };

  // Checks every line of a freshly written log against the rows' sensors.
  void CheckLog(const std::string& text, const std::vector<const DaySensor*>& rows, bool heading, Tally& tally,
                std::vector<Verdict>* verdicts = nullptr) {
    std::vector<std::string> lines = e2e::Lines(text);
    if (heading) {
      ASSERT_FALSE(lines.empty());
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), rows.size()) << text;
    if (verdicts) verdicts->clear();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::vector<std::string> fields = e2e::Fields(lines[r]);
      ASSERT_GE(fields.size(), 7u) << lines[r];
      const Verdict v = Judge(fields, *rows[r], !heading);
      if (verdicts) verdicts->push_back(v);
      if (v == Verdict::Right) ++tally.right;
      else if (v == Verdict::Failed) ++tally.failed;
      else if (v == Verdict::NotYet) continue;
      else tally.wrong.push_back(rows[r]->rom + ": " + lines[r]);
    }
  }

  // One tick, then the rest of the 50 ms; every log the tick rewrote is checked.
  void Tick(Tally& tally) {
    const double start = clock.slept();
    Timer1_Timer();
    const double spent = clock.slept() - start;
    ASSERT_LT(spent, kLongestTick) << "a tick ran " << spent << " s";
    if (spent < kTick) clock.Advance(kTick - spent);
    const std::string log1 = ReadFile("log1.txt");
    if (log1 != lastLog1) {
      lastLog1 = log1;
      ++regularLogs;
      CheckLog(log1, regular, true, tally, &lastRegular);
    }
    const std::string log2 = ReadFile("log2.txt");
    if (log2 != lastLog2) {
      lastLog2 = log2;
      ++specialLogs;
      CheckLog(log2, special, false, tally, &lastSpecial);
    }
  }
  void RunCycles(int cycles, Tally& tally) {
    const int until = regularLogs + cycles;
    while (regularLogs < until && !HasFatalFailure()) Tick(tally);
  }
  void RunFor(double seconds, Tally& tally) {
    const double end = clock.slept() + seconds;
    while (clock.slept() < end && !HasFatalFailure()) Tick(tally);
  }

  // After the faults stop: the second regular log from now (the first may come from a
  // cycle that began under the faults) reads every row, and so does each special row.
  void ExpectEveryRowReadsAgain() {
    Tally clean;
    RunCycles(2, clean);
    for (std::size_t r = 0; r < regular.size(); ++r)
      EXPECT_EQ(lastRegular[r], Verdict::Right) << "regular row " << r << ":\n" << lastLog1;
    const std::string before = lastLog2;
    RunFor(5, clean);
    EXPECT_NE(lastLog2, before) << "the special list was not read again";
    for (std::size_t r = 0; r < special.size(); ++r)
      EXPECT_EQ(lastSpecial[r], Verdict::Right) << "special row " << r << ":\n" << lastLog2;
    EXPECT_TRUE(clean.wrong.empty());
  }

  // The history's numbers, each checked against the sensor's reading of that field; a
  // failure mark is no number. Read through the database's own reader, not its tables.
  Tally CheckHistory() {
    history::StopHistory();  // everything recorded is in the file
    Tally tally;
    history::HistoryDb db(PathOf(history::kFileName), history::HistoryDb::Mode::Read);
    static const char* const kFields[] = {"temperature", "vdd", "vad", "current"};
    db.ForEach(0, std::numeric_limits<std::int64_t>::max(), "", [&](const history::Row& row) {
      const DaySensor* sensor = SensorOf(row.rom);
      if (!sensor) return;
      if (!row.value) {
        ++tally.failed;
        return;
      }
      std::size_t k = 0;
      while (k < 4 && row.field != kFields[k]) ++k;
      if (k < 4 && std::stod(sensor->values[k]) == *row.value) ++tally.right;
      else tally.wrong.push_back(row.rom + " " + row.field + " " + e2e::Decimal(*row.value));
    });
    history::StartHistory(history::kDefaultDays);
    return tally;
  }

  void Report(const char* phase, const Tally& tally) {
    std::ostringstream text;
    text << phase << ": " << tally.right << " rows right, " << tally.failed << " Err, " << tally.wrong.size()
         << " wrong, " << regularLogs << " regular and " << specialLogs << " special logs so far, virtual time "
         << clock.slept() << " s";
    std::printf("%s\n", text.str().c_str());
    for (const std::string& w : tally.wrong) ADD_FAILURE() << phase << ": wrong value logged: " << w;
    const Tally kept = CheckHistory();
    std::printf("%s, history.db: %d readings right, %d failure marks, %zu wrong\n", phase, kept.right, kept.failed,
                kept.wrong.size());
    for (const std::string& w : kept.wrong) ADD_FAILURE() << phase << ": wrong value in the history: " << w;
  }

  VirtualClock clock{LocalTime{46000, 8 * 3600.0}};
  e2e::DayNetwork day{clock};
  std::unique_ptr<sim::SimAdapter> adapter;
  std::vector<const DaySensor*> regular, special;
  std::string lastLog1 = "<missing>", lastLog2 = "<missing>";
  std::vector<Verdict> lastRegular, lastSpecial;
  int regularLogs = 0, specialLogs = 0;
};

TEST_F(FaultRun, CleanBusReadsEveryRow) {
  Tally tally;
  RunCycles(2, tally);
  RunFor(5, tally);
  Report("clean", tally);
  EXPECT_EQ(tally.failed, 0);
  ExpectEveryRowReadsAgain();
}

TEST_F(FaultRun, ReadBitsFlippedAtOnePercent) {
  day.net->faults().seed = 101;
  day.net->faults().readBitErrorRate = 0.01;
  Tally tally;
  RunCycles(CyclesPerPhase(), tally);
  Report("read bits 1 %", tally);
  EXPECT_GT(tally.right, 0);
  day.net->faults() = sim::Faults{};
  ExpectEveryRowReadsAgain();
}

// Ten per cent of the read bits flipped: nearly every page comes back corrupted, and the
// readers retry to their bound and log "Err"; no tick hangs, and the rows read again as
// soon as the bus is clean.
TEST_F(FaultRun, ReadBitsFlippedAtTenPercentNeverHangAndHeal) {
  day.net->faults().seed = 1010;
  day.net->faults().readBitErrorRate = 0.10;
  Tally tally;
  RunCycles(CyclesPerPhase(), tally);
  Report("read bits 10 %", tally);
  EXPECT_GT(tally.failed, tally.right);
  day.net->faults() = sim::Faults{};
  ExpectEveryRowReadsAgain();
}

// A page that passed the CRC-8 and the checks is trusted on a line that has shown errors
// only when a second read of it agrees; at 10 % nearly every page is corrupted, so the
// rows read "Err", and none of them may read a wrong number, in the logs or the history.
TEST_F(FaultRun, ReadBitsFlippedAtTenPercentLogNoWrongValue) {
  day.net->faults().seed = 1010;
  day.net->faults().readBitErrorRate = 0.10;
  Tally tally;
  RunCycles(CyclesPerPhase(), tally);
  Report("read bits 10 %", tally);
}

TEST_F(FaultRun, BlockTransfersCutShortAtOnePercent) {
  day.net->faults().seed = 7;
  day.net->faults().blockCutRate = 0.01;
  Tally tally;
  RunCycles(CyclesPerPhase(), tally);
  Report("blocks cut 1 %", tally);
  EXPECT_GT(tally.right, 0);
  day.net->faults() = sim::Faults{};
  ExpectEveryRowReadsAgain();
}

TEST_F(FaultRun, AdapterGoneForHalfAMinute) {
  Tally tally;
  RunCycles(1, tally);
  day.net->faults().adapterAbsent = true;  // the cable is pulled
  RunFor(30, tally);
  day.net->faults().adapterAbsent = false;  // and plugged back in
  Report("adapter gone 30 s", tally);
  EXPECT_GT(tally.failed, 0);
  ExpectEveryRowReadsAgain();
}

}  // namespace
}  // namespace kelvix
