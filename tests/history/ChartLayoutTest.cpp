// What the chart draws, worked out without the window: where a line breaks for long ranges
// and uneven readings, the database's spans of failure marks, and ticks at round local
// times, also across a change of summer time.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "history/ChartLayout.h"
#include "history/HistoryDb.h"

namespace kelvix::history {
namespace {

void SetZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

std::string Local(std::int64_t t, const char* format = "%d.%m %H:%M %a") {
  const auto time = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&time, &local);
  char text[40];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// The pieces as (first time, last time, points).
std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> Spans(const ChartLine& line) {
  std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> spans;
  for (const auto& piece : line.pieces) spans.emplace_back(piece.front().time, piece.back().time, piece.size());
  return spans;
}

TEST(ChartLine, ALongRangeBreaksInsideTheBucketOfAFailureAndAtAHole) {
  // Buckets of ten minutes over readings a minute apart (ten per bucket, 0.5 degrees from
  // lowest to highest): a failure at minute 24 falls inside the third bucket; the sixth and
  // seventh buckets hold no readings at all.
  std::vector<Bucket> buckets;
  for (std::int64_t b : {0, 1, 2, 3, 4, 7, 8}) {
    const std::int64_t start = b * 600;
    const int count = b == 2 ? 9 : 10;  // the failure took one reading's place
    buckets.push_back({start, start + 540, 20.0, 20.5, count});
  }
  const std::vector<MarkSpan> marks = {{1440, 1440, false, 1}};
  const ChartLine line = LayOutLine(buckets, marks);
  EXPECT_EQ(line.cycle, 60);
  using S = std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>>;
  EXPECT_EQ(Spans(line), (S{{0, 1200, 5}, {1740, 2940, 5}, {4200, 5340, 4}}));
  ASSERT_EQ(line.failures.size(), 1u);
  EXPECT_EQ(line.failures[0].time, 1440);
  EXPECT_EQ(line.failures[0].value, 20.0) << "on the line's level just before it";
  EXPECT_TRUE(line.parasites.empty());
}

TEST(ChartLine, UnevenReadingsAreNotCutButARealHoleIs) {
  // A special row read every second, paused four seconds by each regular cycle; later a
  // half minute with no reading.
  std::vector<Bucket> buckets;
  std::int64_t t = 0;
  for (int i = 0; i < 40; ++i) {
    buckets.push_back({t, t, 1.0, 1.0, 1});
    t += i % 4 == 3 ? 4 : 1;
  }
  const std::int64_t before = buckets.back().firstTime;
  t = before + 30;
  for (int i = 0; i < 5; ++i, ++t) buckets.push_back({t, t, 1.0, 1.0, 1});
  const ChartLine line = LayOutLine(buckets, {});
  ASSERT_EQ(line.pieces.size(), 2u);
  EXPECT_EQ(line.pieces[0].back().time, before);
  EXPECT_EQ(line.pieces[1].front().time, before + 30);
}

TEST(ChartLine, MarksWithoutReadingsHaveNoLevel) {
  const ChartLine line = LayOutLine({}, {{100, 200, true, 5}, {300, 300, false, 1}});
  EXPECT_TRUE(line.pieces.empty());
  ASSERT_EQ(line.parasites.size(), 1u);
  EXPECT_FALSE(line.parasites[0].valued);
  ASSERT_EQ(line.failures.size(), 1u);
  EXPECT_EQ(line.failures[0].time, 300);
}

TEST(ChartMarks, TheDatabaseKeepsParasiteReportsApartFromFailures) {
  const auto folder = std::filesystem::temp_directory_path() / ("kelvix-marks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "history.db").string();
  {
    HistoryDb db(path, HistoryDb::Mode::Write);
    const char* rom = "2800000000000377";
    std::vector<Row> rows = {
        {1000, 1, rom, "a", "temperature", std::nullopt, "Err"},     {1010, 1, rom, "a", "temperature", std::nullopt, "NO!"},
        {1020, 1, rom, "a", "temperature", std::nullopt, "Parasit"}, {1030, 1, rom, "a", "temperature", 20.0, ""},
        {1040, 1, rom, "a", "vdd", std::nullopt, "Err"},             {1100, 1, rom, "a", "temperature", std::nullopt, "Parasit"},
        {1110, 1, "2800000000000299", "b", "temperature", std::nullopt, "Err"},
    };
    db.Record(rows);
    const std::vector<MarkSpan> spans = db.MarkSpans(rom, "temperature", 1000, 1200, 60);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(std::tie(spans[0].firstTime, spans[0].lastTime, spans[0].parasite, spans[0].count),
              std::make_tuple(std::int64_t{1000}, std::int64_t{1010}, false, 2));
    EXPECT_EQ(std::tie(spans[1].firstTime, spans[1].lastTime, spans[1].parasite, spans[1].count),
              std::make_tuple(std::int64_t{1020}, std::int64_t{1020}, true, 1));
    EXPECT_EQ(std::tie(spans[2].firstTime, spans[2].parasite), std::make_tuple(std::int64_t{1100}, true));
  }
  std::filesystem::remove_all(folder);
}

TEST(ChartTicks, FallOnRoundLocalTimes) {
  struct Case {
    const char* zone;
    std::tm from, to;  // local
    std::int64_t step;
    std::vector<std::string> ticks;
  };
  auto at = [](int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return t;
  };
  const Case cases[] = {
      {"UTC", at(2026, 12, 13, 9, 16), at(2026, 12, 13, 10, 16), 600,
       {"13.12 09:20 Sun", "13.12 09:30 Sun", "13.12 09:40 Sun", "13.12 09:50 Sun", "13.12 10:00 Sun", "13.12 10:10 Sun"}},
      {"UTC", at(2026, 12, 13, 7, 16), at(2026, 12, 13, 13, 16), 3600,
       {"13.12 08:00 Sun", "13.12 09:00 Sun", "13.12 10:00 Sun", "13.12 11:00 Sun", "13.12 12:00 Sun", "13.12 13:00 Sun"}},
      // Summer time begins at 02:00 on 29 March: the ticks stay on the round hours.
      {"Europe/Berlin", at(2026, 3, 28, 12, 0), at(2026, 3, 29, 12, 0), 6 * 3600,
       {"28.03 12:00 Sat", "28.03 18:00 Sat", "29.03 00:00 Sun", "29.03 06:00 Sun", "29.03 12:00 Sun"}},
      {"UTC", at(2026, 12, 6, 9, 16), at(2026, 12, 13, 9, 16), 86400,
       {"07.12 00:00 Mon", "08.12 00:00 Tue", "09.12 00:00 Wed", "10.12 00:00 Thu", "11.12 00:00 Fri", "12.12 00:00 Sat",
        "13.12 00:00 Sun"}},
      // Weeks begin on Mondays.
      {"UTC", at(2026, 11, 1, 0, 0), at(2026, 12, 13, 0, 0), 7 * 86400,
       {"02.11 00:00 Mon", "09.11 00:00 Mon", "16.11 00:00 Mon", "23.11 00:00 Mon", "30.11 00:00 Mon", "07.12 00:00 Mon"}},
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    std::tm from = c.from, to = c.to;
    const Ticks ticks = RoundTicks(std::mktime(&from), std::mktime(&to));
    SCOPED_TRACE(std::string(c.zone) + " " + Local(std::mktime(&from)));
    EXPECT_EQ(ticks.step, c.step);
    std::vector<std::string> shown;
    for (std::int64_t t : ticks.times) shown.push_back(Local(t));
    EXPECT_EQ(shown, c.ticks);
  }
  SetZone("UTC");
}

}  // namespace
}  // namespace kelvix::history
