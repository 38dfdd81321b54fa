#pragma once
// The server's answers made from a snapshot or the history file: Prometheus text, JSON.
// Plain functions of their input, run on the server threads.
#include <cstdint>
#include <map>
#include <string>

#include "web/Snapshot.h"

namespace kelvix::web {

// Prometheus text exposition (version 0.0.4) of the snapshot.
std::string MetricsText(const Snapshot& snapshot);
// Both lists, the status line and the settings as JSON (/api/readings).
std::string ReadingsJson(const Snapshot& snapshot);

// The field names a family's value slots carry, in slot order (as in history.db).
std::vector<std::string> FieldsOf(const std::string& rom);

// Limits of one history query: its range, and the buckets it is thinned to.
inline constexpr std::int64_t kMaxHistoryRange = 366LL * 86400;
inline constexpr std::int64_t kHistoryBuckets = 600;

// An answer: HTTP status, content type, body.
struct Answer {
  int status = 200;
  std::string type = "application/json";
  std::string body;
};

// /api/history?rom=ROM&from=EPOCH&to=EPOCH[&field=NAME] over the history file at path
// (opened read-only for this query): per-bucket minimum and maximum, and the moments of
// failures, as the chart window draws them. Bad or unbounded queries get a 400, an unknown
// ROM or a missing file a 404, a file that cannot be read a 503; the reason in the body.
Answer HistoryAnswer(const std::multimap<std::string, std::string>& params, const std::string& path);

}  // namespace kelvix::web
