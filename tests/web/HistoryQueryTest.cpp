// /api/history over a real history file: a long range comes back thinned to at most 600
// buckets, each with the minimum and maximum of the readings in it, and failures at their
// moments, read from the raw readings and both roll-up tiers alike; bounds and unknown
// devices are refused with their status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "history/HistoryDb.h"
#include "web/Render.h"

namespace kelvix {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kRom = "28012E1C0A000033";
constexpr std::int64_t kStart = 1797120000;  // 2026-12-13 00:00 UTC
constexpr std::int64_t kStep = 15;           // a reading every 15 s
constexpr std::int64_t kDays = 3;

// The reading at moment t: a slow wave with a fast ripple, so every bucket has a spread.
double ValueAt(std::int64_t t) { return 20.0 + 5.0 * std::sin(static_cast<double>(t - kStart) / 7200.0) + ((t / kStep) % 4) * 0.25; }
// Failures: the sensor unplugged for five minutes at the start of the second day.
bool FailedAt(std::int64_t t) { return t >= kStart + 86400 && t < kStart + 86400 + 300; }

class HistoryQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path = (fs::temp_directory_path() / ("kelvix-web-history-" + std::to_string(::getpid()) + ".db")).string();
    fs::remove(path);
    history::HistoryDb db(path, history::HistoryDb::Mode::Write);
    std::vector<history::Row> rows;
    for (std::int64_t t = kStart; t < kStart + kDays * 86400; t += kStep) {
      history::Row row;
      row.time = t;
      row.rom = kRom;
      row.name = "Boiler";
      row.field = "temperature";
      if (FailedAt(t)) row.mark = "Err";
      else row.value = ValueAt(t);
      rows.push_back(row);
      if (rows.size() == 5000) {
        db.Record(rows);
        rows.clear();
      }
    }
    db.Record(rows);
  }
  static void TearDownTestSuite() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  }
  static web::Answer Ask(std::multimap<std::string, std::string> params) { return web::HistoryAnswer(params, path); }
  static std::string path;
};
std::string HistoryQuery::path;

TEST_F(HistoryQuery, LongRangeIsThinnedToBucketsWithTheirMinimumAndMaximum) {
  const std::int64_t from = kStart + 3600, to = kStart + 2 * 86400 + 3600;  // two days, not on a bucket edge
  const web::Answer answer = Ask({{"rom", kRom}, {"from", std::to_string(from)}, {"to", std::to_string(to)}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json data = json::parse(answer.body);
  const std::int64_t width = data["width"];
  EXPECT_EQ(width, 289);  // two days and a second, both ends included, over 600 buckets, rounded up
  ASSERT_LE(data["buckets"].size(), 600u);
  ASSERT_GE(data["buckets"].size(), 590u);  // the five minutes unplugged leave a bucket or so empty
  for (const json& b : data["buckets"]) {
    // The bucket's readings, worked out here from the series itself.
    const std::int64_t start = from + (b["first"].get<std::int64_t>() - from) / width * width;
    double lo = 1e9, hi = -1e9;
    int count = 0;
    for (std::int64_t t = kStart; t < kStart + kDays * 86400; t += kStep) {
      if (t < start || t >= start + width || t > to || FailedAt(t)) continue;
      lo = std::min(lo, ValueAt(t));
      hi = std::max(hi, ValueAt(t));
      ++count;
    }
    EXPECT_DOUBLE_EQ(b["min"].get<double>(), lo) << start;
    EXPECT_DOUBLE_EQ(b["max"].get<double>(), hi) << start;
    EXPECT_EQ(b["count"].get<int>(), count) << start;
  }
  // The outage is one failure moment, in its bucket, at its first failed reading.
  ASSERT_EQ(data["failures"].size(), 1u + (300 > width ? (300 - 1) / width : 0)) << data["failures"].dump();
  EXPECT_EQ(data["failures"][0].get<std::int64_t>(), kStart + 86400);
}

TEST_F(HistoryQuery, RolledUpTiersCountAtTheirIntervalsStart) {
  // A copy of the file whose first day is rolled up into hours and its second into
  // 5-minute intervals; the third stays raw.
  const std::string tiers = path + ".tiers";
  {
    history::HistoryDb source(path, history::HistoryDb::Mode::Write);
    sqlite3_exec(source.handle(), ("VACUUM INTO '" + tiers + "'").c_str(), nullptr, nullptr, nullptr);
  }
  {
    history::HistoryDb db(tiers, history::HistoryDb::Mode::Write);
    history::HistoryDb::Cutoffs cutoffs;
    cutoffs.raw = kStart + 2 * 86400;
    cutoffs.fiveMinute = kStart + 86400;
    while (db.RollUp(cutoffs) > 0) {
    }
  }
  const std::int64_t from = kStart, to = kStart + kDays * 86400 - 1;
  const web::Answer answer =
      web::HistoryAnswer({{"rom", kRom}, {"from", std::to_string(from)}, {"to", std::to_string(to)}}, tiers);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json data = json::parse(answer.body);
  const std::int64_t width = data["width"];
  // Each reading counts in the bucket of its interval's start: the hour's on the first day,
  // the 5 minutes' on the second, its own on the third.
  struct Expected {
    double lo = 1e9, hi = -1e9;
    int count = 0;
  };
  std::map<std::int64_t, Expected> expected;
  for (std::int64_t t = kStart; t < kStart + kDays * 86400; t += kStep) {
    if (FailedAt(t)) continue;
    const std::int64_t interval = t < kStart + 86400 ? 3600 : t < kStart + 2 * 86400 ? 300 : 1;
    Expected& e = expected[(t - t % interval - from) / width];
    e.lo = std::min(e.lo, ValueAt(t));
    e.hi = std::max(e.hi, ValueAt(t));
    ++e.count;
  }
  ASSERT_EQ(data["buckets"].size(), expected.size());
  for (const json& b : data["buckets"]) {
    const std::int64_t index = (b["first"].get<std::int64_t>() - from) / width;
    ASSERT_TRUE(expected.count(index)) << index;
    EXPECT_EQ(b["min"].get<double>(), expected[index].lo) << index;
    EXPECT_EQ(b["max"].get<double>(), expected[index].hi) << index;
    EXPECT_EQ(b["count"].get<int>(), expected[index].count) << index;
  }
  // The outage, now inside a 5-minute interval, at that interval's start.
  EXPECT_EQ(data["failures"], json::array({kStart + 86400}));
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(tiers + suffix);
}

TEST_F(HistoryQuery, ShortRangeKeepsEveryReading) {
  const web::Answer answer =
      Ask({{"rom", kRom}, {"from", std::to_string(kStart)}, {"to", std::to_string(kStart + 599)}});
  ASSERT_EQ(answer.status, 200);
  const json data = json::parse(answer.body);
  EXPECT_EQ(data["width"], 1);
  ASSERT_EQ(data["buckets"].size(), 40u);  // 0, 15, ..., 585 s: 600 seconds, a bucket each
  for (const json& b : data["buckets"]) EXPECT_EQ(b["min"], b["max"]);
}

TEST_F(HistoryQuery, RefusedQueriesNameTheirReason) {
  struct Case {
    std::multimap<std::string, std::string> params;
    int status;
    const char* reason;
  };
  const std::string from = std::to_string(kStart), to = std::to_string(kStart + 3600);
  const std::vector<Case> cases{
      {{{"rom", kRom}, {"from", from}}, 400, "from and to"},
      {{{"rom", kRom}, {"from", from}, {"to", from}}, 400, "later"},
      {{{"rom", kRom}, {"from", from}, {"to", std::to_string(kStart + 367LL * 86400)}}, 400, "366 days"},
      {{{"rom", kRom}, {"from", from}, {"to", std::to_string(kStart + 366LL * 86400)}}, 200, ""},
      {{{"rom", kRom}, {"from", "-5"}, {"to", "100"}}, 200, ""},
      {{{"rom", kRom}, {"from", "1e9"}, {"to", to}}, 400, "whole UTC seconds"},
      {{{"rom", kRom}, {"from", from}, {"to", to}, {"field", "vdd"}}, 400, "no field"},
      {{{"rom", "2601A8F301000009"}, {"from", from}, {"to", to}, {"field", "vdd"}}, 404, "no history of"},
      {{{"rom", "2601A8F301000009"}, {"from", from}, {"to", to}, {"field", "power"}}, 400, "no field"},
      {{{"rom", "<script>"}, {"from", from}, {"to", to}}, 400, "16 hexadecimal"},
      {{{"rom", kRom}, {"from", from}, {"to", to}, {"order", "desc"}}, 400, "unknown parameter"},
  };
  for (const Case& c : cases) {
    const web::Answer answer = Ask(c.params);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_THAT(answer.body, ::testing::HasSubstr(c.reason));
  }
  // No history file at all, and a file that is not Kelvix's.
  const std::string other = path + ".other";
  EXPECT_EQ(web::HistoryAnswer({{"rom", kRom}, {"from", from}, {"to", to}}, other).status, 404);
  std::ofstream(other) << "not a database, but a text file long enough to look like something............";
  EXPECT_EQ(web::HistoryAnswer({{"rom", kRom}, {"from", from}, {"to", to}}, other).status, 503);
  fs::remove(other);
}

}  // namespace
}  // namespace kelvix
