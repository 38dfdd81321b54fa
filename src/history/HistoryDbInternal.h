#pragma once
// What the pieces of the history database share: the SQL that stores a value in its
// series' units and reads it back, the roll-up's partial intervals, and a statement that
// finalizes itself.
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace kelvix::history::detail {

// The units of a new series, from its ROM's family and its field: the value stored as the
// integer n stands for n * step / scale. Dividing by a power of two or of ten is exact
// where the value is such a multiple, so the value comes back bit for bit.
inline std::string ScaleOf(const std::string& rom, const std::string& field) {
  return "(CASE " + field + " WHEN 'temperature' THEN CASE WHEN substr(" + rom +
         ", 1, 2) = '26' THEN 256.0 ELSE 16.0 END WHEN 'vdd' THEN 100.0 WHEN 'vad' THEN 100.0"
         " WHEN 'current' THEN 10000.0 ELSE 1.0 END)";
}
inline std::string StepOf(const std::string& field) { return "(CASE " + field + " WHEN 'current' THEN 2441 ELSE 1 END)"; }

// A value as it is stored: a number that is a whole number of units (and comes back from
// it exactly) as that INTEGER, any other number as a REAL, a mark as it is.
inline std::string Encode(const std::string& x, const std::string& scale, const std::string& step) {
  const std::string n = "CAST(round(" + x + " * " + scale + " / " + step + ") AS INTEGER)";
  return "(CASE WHEN typeof(" + x + ") IN ('integer', 'real') THEN CASE WHEN abs(" + x + ") < 1e12 AND (" + n + " * " +
         step + ") / " + scale + " = " + x + " THEN " + n + " ELSE CAST(" + x + " AS REAL) END ELSE " + x + " END)";
}
// A stored value (of series s) as the number it stands for; NULL for a mark.
inline std::string Decode(const std::string& x, const std::string& s = "s") {
  return "(CASE typeof(" + x + ") WHEN 'integer' THEN (" + x + " * " + s + ".step) / " + s + ".scale WHEN 'real' THEN " +
         x + " END)";
}
inline const std::string kIsNumber = " IN ('integer', 'real')";

// The rows that make up roll-up intervals, each a partial interval: series, b (the
// interval's start), n values and f failure marks, lo and hi as stored and dlo and dhi as
// numbers, isum the sum in units, total the sum as a number, ai whether every value was
// a whole number of units. A raw reading of alias r:
inline std::string RawPartials(const std::string& from, std::int64_t width) {
  const std::string w = std::to_string(width);
  return "SELECT r.series AS series, r.time - r.time % " + w + " AS b, typeof(r.value)" + kIsNumber +
         " AS n, typeof(r.value) NOT" + kIsNumber + " AS f, CASE WHEN typeof(r.value)" + kIsNumber +
         " THEN r.value END AS lo, CASE WHEN typeof(r.value)" + kIsNumber + " THEN r.value END AS hi, " +
         Decode("r.value") + " AS dlo, " + Decode("r.value") +
         " AS dhi, CASE WHEN typeof(r.value) = 'integer' THEN r.value END AS isum, " + Decode("r.value") +
         " AS total, typeof(r.value) <> 'real' AS ai FROM " + from + " r JOIN series s ON s.id = r.series";
}
// An interval already rolled up, of alias f:
inline std::string SummaryPartials(const std::string& from, std::int64_t width) {
  const std::string w = std::to_string(width);
  return "SELECT f.series AS series, f.time - f.time % " + w +
         " AS b, f.count AS n, f.failures AS f, f.min AS lo, f.max AS hi, " + Decode("f.min") + " AS dlo, " +
         Decode("f.max") + " AS dhi, f.sum AS isum, CASE WHEN f.sum IS NOT NULL THEN (f.sum * s.step) / s.scale"
         " ELSE f.mean * f.count END AS total, f.count = 0 OR f.sum IS NOT NULL AS ai FROM " + from +
         " f JOIN series s ON s.id = f.series";
}
// The partials of one interval per series and b combined into a row of `into`; a row
// already there is one of the partials, and is replaced.
inline std::string CombineInto(const std::string& into, const std::string& partials) {
  return "INSERT OR REPLACE INTO " + into +
         "(series, time, count, failures, min, max, sum, mean)"
         " SELECT series, b, SUM(n), SUM(f),"
         " CASE WHEN SUM(n) = 0 THEN NULL WHEN MIN(ai) THEN MIN(lo) ELSE MIN(dlo) END,"
         " CASE WHEN SUM(n) = 0 THEN NULL WHEN MIN(ai) THEN MAX(hi) ELSE MAX(dhi) END,"
         " CASE WHEN SUM(n) > 0 AND MIN(ai) THEN SUM(isum) END,"
         " CASE WHEN SUM(n) > 0 AND NOT MIN(ai) THEN SUM(total) / SUM(n) END"
         " FROM (" + partials + ") WHERE 1 GROUP BY series, b";
}

// The start of the interval of `width` seconds that holds t (intervals from 1970 on).
inline std::int64_t IntervalOf(std::int64_t t, std::int64_t width) {
  return (t / width - ((t % width != 0) && (t < 0))) * width;
}

// A statement run to its end; finalized whatever happens.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace kelvix::history::detail
