// The export: the history back as CSV, with the bounds a user gives, and a clear message
// with status 2 for a time or ROM that is not one.
#include <gtest/gtest.h>

#include <sstream>

#include "HistoryKit.h"
#include "app/Options.h"
#include "history/Export.h"
#include "history/HistoryDb.h"

namespace kelvix::testing {
namespace {

// 2026-12-13 10:00:00 UTC.
constexpr std::int64_t kTen = 1797156000;

// Four rows make up the fixture's history. At 10:00 there are two regular readings, one of them
// for a name holding a comma and quotes. A special "Err" mark with no value follows 15 s later,
// and one regular reading comes a day later. The expected counts below are worked from these four
// rows.
class Export : public HistoryNetwork {
 protected:
  void SetUp() override {
    HistoryNetwork::SetUp();
    // The database goes out of scope at the end of SetUp, so it is closed before any export reads
    // the file.
    history::HistoryDb db(DbPath(), history::HistoryDb::Mode::Write);
    db.Record({
        {kTen, 1, "28000000000001B4", "kitchen", "temperature", 21.5, ""},
        {kTen, 1, "260000000000046A", "boiler, \"left\"", "vdd", 4.98, ""},
        {kTen + 15, 2, "28000000000001B4", "kitchen", "temperature", std::nullopt, "Err"},
        {kTen + 86400, 1, "28000000000001B4", "kitchen", "temperature", -10.0625, ""},
    });
  }
  // Both streams are emptied first, so each call's output and message are seen alone. The status
  // is 0 for an export, 2 for a refused argument and 1 for a missing file.
  int Run(const history::ExportRequest& request) {
    out_.str("");
    err_.str("");
    return history::ExportHistory(request, out_, err_);
  }
  std::ostringstream out_, err_;
};

TEST_F(Export, GivesBackEveryRowAsCsv) {
  // An empty request has no bounds and no ROM, so every row comes back. Lines end in CRLF, the
  // name is quoted with its inner quotes doubled, and the failure row has an empty value and "Err"
  // as its mark.
  ASSERT_EQ(Run({}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "time,list,rom,name,field,value,mark\r\n"
            "2026-12-13T10:00:00,regular,28000000000001B4,kitchen,temperature,21.5,\r\n"
            "2026-12-13T10:00:00,regular,260000000000046A,\"boiler, \"\"left\"\"\",vdd,4.98,\r\n"
            "2026-12-13T10:00:15,special,28000000000001B4,kitchen,temperature,,Err\r\n"
            "2026-12-14T10:00:00,regular,28000000000001B4,kitchen,temperature,-10.0625,\r\n");
  EXPECT_EQ(err_.str(), "");
}

// Worked against the fixture: from 10:00:15 keeps the special row and the next day's row, giving
// 2. An end of "2026-12-13" reaches 23:59:59 and keeps all three rows of that day. The pair
// 10:00:01 to 09:59:59 the next day keeps only the 10:00:15 row.
TEST_F(Export, KeepsToTheBoundsAndTheRom) {
  struct Case {
    history::ExportRequest request;
    int rows;
  } cases[] = {
      {{"2026-12-13T10:00:15", "", ""}, 2},           // both ends included
      {{"", "2026-12-13T10:00", ""}, 2},              // to the minute: 10:00:00
      {{"", "2026-12-13", ""}, 3},                    // a date as the end: the whole day
      {{"2026-12-14", "2026-12-14", ""}, 1},
      {{"2026-12-13 10:00:01", "2026-12-14T09:59:59", ""}, 1},
      {{"", "", "260000000000046a"}, 1},              // a ROM in small letters
      {{"", "", "28000000000001B4"}, 3},
      {{"", "", "2800000000000999"}, 0},              // no such device: the heading only
      {{"2027-01-01", "", ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.from + " / " + c.request.to + " / " + c.request.rom);
    ASSERT_EQ(Run(c.request), 0) << err_.str();
    const std::string text = out_.str();
    // Every line ends in CRLF, so the count of '\n' is the heading plus the rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.rows + 1);
  }
}

// The refused forms are an impossible date, hour 24, a day-first date, an hour without minutes, a
// zone suffix, a word, a start after the end, 14 hex digits, a non-hex digit, and a valid ROM
// followed by more text.
TEST_F(Export, RefusesATimeOrRomThatIsNotOneWithStatusTwo) {
  struct Case {
    history::ExportRequest request;
    const char* says;
  } cases[] = {
      {{"2026-02-30", "", ""}, "--from: \"2026-02-30\" is not a time"},
      {{"", "2026-12-13T24:00", ""}, "--to: \"2026-12-13T24:00\" is not a time"},
      {{"13.12.2026", "", ""}, "is not a time"},
      {{"2026-12-13T10", "", ""}, "is not a time"},
      {{"2026-12-13T10:00Z", "", ""}, "is not a time"},
      {{"yesterday", "", ""}, "is not a time"},
      {{"2026-12-14", "2026-12-13", ""}, "is after"},
      {{"", "", "28000000000001"}, "--rom: \"28000000000001\" is not a ROM"},
      {{"", "", "28000000000001G4"}, "is not a ROM"},
      {{"", "", "28000000000001B4'; DROP TABLE reading; --"}, "is not a ROM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(Run(c.request), 2);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << err_.str();
  }
  // After every refusal, the whole export still gives the heading and four rows.
  ASSERT_EQ(Run({}), 0);
  const std::string all = out_.str();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5) << "the table is as it was";
}

// A missing file gives status 1 with a message naming the path, and the export does not create the
// file.
TEST_F(Export, WithoutAHistoryFileSaysSoWithStatusOne) {
  std::filesystem::remove(DbPath());
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(err_.str().find("no history at " + DbPath()), std::string::npos) << err_.str();
  EXPECT_FALSE(std::filesystem::exists(DbPath())) << "an export creates nothing";
}

// The zone is UTC+1 in winter and UTC+2 from the last Sunday of March. Local 10:00 on 13 December
// is therefore 09:00 UTC, kTen - 3600. The date alone as a start is local midnight, ten hours
// earlier. As an end it is 23:59:59 local, which is midnight plus 86399 s.
TEST(HistoryTimes, AreLocalIso8601OrADate) {
  SetTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* text;
    bool end;
    std::int64_t utc;
  } cases[] = {
      {"2026-12-13T10:00", false, kTen - 3600},
      {"2026-12-13 10:00:30", false, kTen - 3600 + 30},
      {"2026-12-13", false, kTen - 3600 - 36000},
      {"2026-12-13", true, kTen - 3600 + 14 * 3600 - 1},
      {"2026-07-01T12:00", false, 1782900000},  // summer time
  };
  for (const Case& c : cases) EXPECT_EQ(history::ParseTimeArgument(c.text, c.end), c.utc) << c.text;
  // The zone goes back to UTC, so later tests read times as UTC.
  SetTimeZone("UTC");
}

TEST(HistoryOptions, AreReadFromTheCommandLine) {
  Options options;
  std::string error;
  // Both "--to value" and "--to=value" are accepted. A missing --history-days leaves the default
  // of 90.
  ASSERT_TRUE(ParseCommandLine({"--export-history", "--from", "2026-12-13", "--to=2026-12-14", "--rom", "28AB"},
                               options, error))
      << error;
  EXPECT_TRUE(options.exportHistory);
  EXPECT_EQ(options.exportFrom, "2026-12-13");
  EXPECT_EQ(options.exportTo, "2026-12-14");
  EXPECT_EQ(options.exportRom, "28AB");
  EXPECT_EQ(options.historyDays, 90);

  Options days;
  ASSERT_TRUE(ParseCommandLine({"--history-days", "0"}, days, error));
  EXPECT_EQ(days.historyDays, 0);
  // The refused inputs are a negative, a non-number, an out-of-range day count, --from without
  // --export-history, and --history-days with no value.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--history-days", "-1"}, {"--history-days=ten"}, {"--history-days", "99999"},
        {"--from", "2026-12-13"}, {"--history-days"}}) {
    // A fresh Options and an emptied error for each case, so no earlier value or message is
    // counted.
    Options o;
    error.clear();
    EXPECT_FALSE(ParseCommandLine(bad, o, error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kelvix::testing
