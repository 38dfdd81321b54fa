#pragma once
// The server's answers made from a snapshot or the history file: Prometheus text, JSON.
// Plain functions of their input, run on the server threads.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "web/Snapshot.h"

namespace kelvix::web {

// Prometheus text exposition (version 0.0.4) of the snapshot.
std::string MetricsText(const Snapshot& snapshot);
// Both lists, the status line and the settings as JSON (/api/readings).
std::string ReadingsJson(const Snapshot& snapshot);

// ReadingsJson of the newest snapshot, made once for each snapshot and kept: an open page
// asks every 2 s, and the snapshot changes with a cycle, a pass or the status line.
class ReadingsJsonCache {
 public:
  std::string Of(const std::shared_ptr<const Snapshot>& snapshot);

 private:
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> of_;
  std::string json_;
};

// The field names a family's value slots carry, in slot order (as in history.db).
std::vector<std::string> FieldsOf(const std::string& rom);

// Limits of one history query: its range, and the buckets it is thinned to.
inline constexpr std::int64_t kMaxHistoryRange = 366LL * 86400;
inline constexpr std::int64_t kHistoryBuckets = 600;

// JSON's content type. With the charset named, Debian's cpp-httplib 0.11 does not compress
// it: for a browser that accepts brotli it would at quality 11, some 30 ms of CPU for each
// readings answer of 100 sensors, where the answer itself costs well under one.
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

// An answer: HTTP status, content type, body.
struct Answer {
  int status = 200;
  std::string type = kJsonType;
  std::string body;
};

// /api/history?rom=ROM&from=EPOCH&to=EPOCH[&field=NAME] over the history file at path
// (opened read-only for this query): per-bucket minimum and maximum, and the moments of
// failures, as the chart window draws them. Bad or unbounded queries get a 400, an unknown
// ROM or a missing file a 404, a file that cannot be read a 503; the reason in the body.
Answer HistoryAnswer(const std::multimap<std::string, std::string>& params, const std::string& path);

}  // namespace kelvix::web
