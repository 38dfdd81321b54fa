#pragma once
// What reading a network file and checking it share: the line of every value in the text,
// which each problem names, and the checks that build the network from the parsed file.
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "sim/Network.h"

namespace sim::detail {

using Json = nlohmann::json;

std::string Escape(const std::string& key);

// The line of every value in a file that parsed, keyed by its JSON pointer. nlohmann keeps
// no positions, so a small walker goes over the text once more; it also finds keys given
// twice in one object, which the parser would silently let the last one win.
class LineMap {
 public:
  static constexpr int kMaxDepth = 32;

  explicit LineMap(const std::string& text);
  int LineOf(const std::string& pointer) const;
  // The first key given twice, as {pointer, line}; line 0 when there is none.
  std::pair<std::string, int> duplicate;
  // The line where the values nest deeper than any network file needs; 0 when they do not.
  int tooDeep = 0;

 private:
  void Space();
  std::string String();
  void Value(const std::string& pointer, int depth = 0);

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::map<std::string, int> lines_;
};

// Checks every value of the parsed file and builds the network from it; the first value
// at fault throws NetworkError with its file and line.
void BuildNetwork(const std::string& path, const LineMap& lines, const Json& root, Network& net);

}  // namespace sim::detail
