#include "history/ChartLayout.h"

#include <algorithm>
#include <ctime>

namespace kelvix::history {
namespace {

// A point of the line and the bucket it came from.
struct Placed {
  ChartPoint point;
  std::size_t bucket;
};

std::int64_t Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return static_cast<std::int64_t>(values[at] + 0.5);
}

std::vector<double> Gaps(const std::vector<Bucket>& buckets) {
  std::vector<double> gaps;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const Bucket& b = buckets[i];
    if (b.count > 1) gaps.push_back(static_cast<double>(b.lastTime - b.firstTime) / (b.count - 1));
    // From where the previous bucket's readings end: a rolled-up interval covers its span.
    if (i > 0) gaps.push_back(static_cast<double>(b.firstTime - EndOf(buckets[i - 1])));
  }
  return gaps;
}

// Whether a mark lies strictly between two moments.
bool MarkBetween(const std::vector<MarkSpan>& marks, std::int64_t after, std::int64_t before) {
  for (const MarkSpan& m : marks)
    if (m.lastTime > after && m.firstTime < before) return true;
  return false;
}

ChartMark MarkAt(std::int64_t time, const std::vector<Placed>& points) {
  if (points.empty()) return {time, 0, false};
  // The line's level where it breaks: the last reading before the mark, else the first after.
  auto after = std::upper_bound(points.begin(), points.end(), time,
                                [](std::int64_t t, const Placed& p) { return t < p.point.time; });
  const Placed& level = after == points.begin() ? *after : *(after - 1);
  return {time, level.point.value, true};
}

std::tm LocalTm(std::int64_t epoch) {
  const auto t = static_cast<std::time_t>(epoch);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The moment of a local wall-clock time; mktime settles the zone's offset for that day.
std::int64_t LocalMoment(const std::tm& day, int secondsOfDay) {
  std::tm at{};
  at.tm_year = day.tm_year;
  at.tm_mon = day.tm_mon;
  at.tm_mday = day.tm_mday;
  at.tm_hour = secondsOfDay / 3600;
  at.tm_min = secondsOfDay / 60 % 60;
  at.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&at));
}

}  // namespace

std::int64_t UsualCycle(const std::vector<Bucket>& buckets) { return Percentile(Gaps(buckets), 0.5); }

ChartLine LayOutLine(const std::vector<Bucket>& buckets, const std::vector<MarkSpan>& marks) {
  ChartLine line;
  std::vector<Placed> points;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const Bucket& b = buckets[i];
    points.push_back({{b.firstTime, b.min}, i});
    if (b.count > 1 && b.max != b.min) points.push_back({{b.lastTime, b.max}, i});
  }
  const std::vector<double> gaps = Gaps(buckets);
  line.cycle = Percentile(gaps, 0.5);
  const std::int64_t usual = Percentile(gaps, 0.9);
  const std::int64_t hole = std::max(kHoleCycles * line.cycle, usual + usual / 2);

  for (std::size_t k = 0; k < points.size(); ++k) {
    bool breaks = k == 0;
    if (k > 0) {
      const Placed& p = points[k - 1];
      const Placed& q = points[k];
      if (p.bucket != q.bucket && line.cycle > 0 && buckets[q.bucket].firstTime - EndOf(buckets[p.bucket]) > hole)
        breaks = true;
      if (MarkBetween(marks, p.point.time, q.point.time)) breaks = true;
    }
    if (breaks) line.pieces.emplace_back();
    line.pieces.back().push_back(points[k].point);
  }
  for (const MarkSpan& m : marks) (m.parasite ? line.parasites : line.failures).push_back(MarkAt(m.firstTime, points));
  return line;
}

Ticks RoundTicks(std::int64_t from, std::int64_t to, int most) {
  static constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;
  static constexpr std::int64_t kSteps[] = {kMinute,     2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute,
                                            30 * kMinute, kHour,      2 * kHour,   3 * kHour,    6 * kHour,
                                            12 * kHour,  kDay,        2 * kDay,    7 * kDay};
  Ticks ticks;
  if (to <= from) return ticks;
  ticks.step = kSteps[std::size(kSteps) - 1];
  for (std::int64_t step : kSteps)
    if ((to - from + step - 1) / step <= most) {
      ticks.step = step;
      break;
    }
  // Through the local calendar day by day, so that the ticks stay on round wall-clock
  // times across a change of summer time.
  std::tm day = LocalTm(from);
  for (int guard = 0; guard < 100000; ++guard) {
    const std::int64_t midnight = LocalMoment(day, 0);
    if (midnight > to) break;
    if (ticks.step < kDay) {
      for (std::int64_t s = 0; s < kDay; s += ticks.step) {
        const std::int64_t t = LocalMoment(day, static_cast<int>(s));
        if (t >= from && t <= to && (ticks.times.empty() || t > ticks.times.back())) ticks.times.push_back(t);
      }
    } else {
      std::tm civil{};
      civil.tm_year = day.tm_year;
      civil.tm_mon = day.tm_mon;
      civil.tm_mday = day.tm_mday;
      const std::int64_t days = static_cast<std::int64_t>(timegm(&civil)) / kDay;
      // Weeks start on Mondays (1970-01-01 was a Thursday).
      const std::int64_t n = ticks.step / kDay, phase = n == 7 ? 3 : 0;
      if ((days + phase) % n == 0 && midnight >= from) ticks.times.push_back(midnight);
    }
    // The next calendar day, at noon, which a change of summer time never skips.
    std::tm next{};
    next.tm_year = day.tm_year;
    next.tm_mon = day.tm_mon;
    next.tm_mday = day.tm_mday + 1;
    next.tm_hour = 12;
    next.tm_isdst = -1;
    std::mktime(&next);
    day = next;
  }
  return ticks;
}

}  // namespace kelvix::history
