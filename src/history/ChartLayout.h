#pragma once
// What the chart draws for one device's field, worked out from the database's buckets and
// mark spans without the window: the pieces of line, broken wherever a reading failed or
// no reading exists for longer than a few of the sensor's cycles, and the marks at the
// moments of the failures and of the "Parasit" reports. Also the round times at which the
// time axis has its ticks.
#include <cstdint>
#include <vector>

#include "history/HistoryDb.h"

namespace kelvix::history {

struct ChartPoint {
  std::int64_t time = 0;
  double value = 0;
  bool operator==(const ChartPoint&) const = default;
};

struct ChartMark {
  std::int64_t time = 0;
  double value = 0;  // the level of the line where it breaks: the reading before, else after
  bool valued = false;  // false: the range holds no reading of the field to stand on
};

struct ChartLine {
  std::vector<std::vector<ChartPoint>> pieces;
  std::vector<ChartMark> failures;   // "Err" and "NO!"
  std::vector<ChartMark> parasites;  // "Parasit"
  std::int64_t cycle = 0;            // the sensor's usual time between readings; 0: unknown
};

// A gap between two readings is a hole when it is longer than this many usual cycles
// (and half again as long as the longest of nine gaps in ten, so that a sensor whose
// readings come unevenly is not cut at every longer pause).
inline constexpr int kHoleCycles = 3;

// The line of one device's field from its buckets (time order) and mark spans.
ChartLine LayOutLine(const std::vector<Bucket>& buckets, const std::vector<MarkSpan>& marks);

// The usual time between readings, from the buckets: the median of the gaps between
// buckets and of the mean gaps inside them; 0 with fewer than two readings.
std::int64_t UsualCycle(const std::vector<Bucket>& buckets);

// Ticks at round local times within [from, to]: every 1, 2, 5, 10, 15 or 30 minutes, every
// 1, 2, 3, 6 or 12 hours, or at midnight every day, two days or week (from Mondays): the
// finest step that cuts the range into at most `most` intervals, a part of one counted
// whole. `step` is the chosen step in seconds.
struct Ticks {
  std::vector<std::int64_t> times;
  std::int64_t step = 0;
};
Ticks RoundTicks(std::int64_t from, std::int64_t to, int most = 7);

}  // namespace kelvix::history
