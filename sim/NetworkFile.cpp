// Network description files (JSON): the segments, the devices on them, what they measure
// and the faults of the run. Every problem is reported as "FILE:LINE: problem", the line
// being that of the value at fault, so an operator can go straight to it.
// Here: reading the file, parsing it and finding the line of every value in its text; the
// checks of the values, which build the network, are in NetworkFileLoader.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "sim/Network.h"
#include "sim/NetworkFileInternal.h"

namespace sim {

namespace detail {

// A key as a JSON pointer spells it.
std::string Escape(const std::string& key) {
  std::string out;
  for (char c : key) out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
  return out;
}

LineMap::LineMap(const std::string& text) : text_(text) {
  if (text_.rfind("\xEF\xBB\xBF", 0) == 0) pos_ = 3;  // a byte-order mark, which the parser skips too
  Value("");
}

int LineMap::LineOf(const std::string& pointer) const {
  std::string p = pointer;
  for (;;) {
    const auto it = lines_.find(p);
    if (it != lines_.end()) return it->second;
    if (p.empty()) return 1;
    p.erase(p.rfind('/'));
  }
}

void LineMap::Space() {
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
}

std::string LineMap::String() {
  const std::size_t start = pos_++;
  bool escaped = false;
  while (pos_ < text_.size() && text_[pos_] != '"') {
    if (text_[pos_] == '\\') {
      escaped = true;
      ++pos_;
    }
    ++pos_;
  }
  ++pos_;
  const std::string raw = text_.substr(start, pos_ - start);
  if (!escaped) return raw.substr(1, raw.size() - 2);
  return Json::parse(raw).get<std::string>();
}

void LineMap::Value(const std::string& pointer, int depth) {
  Space();
  lines_.emplace(pointer, line_);
  if (pos_ >= text_.size()) return;
  if (depth > kMaxDepth) {  // no deeper: the walk would only eat the stack
    tooDeep = line_;
    pos_ = text_.size();
    return;
  }
  const char c = text_[pos_];
  if (c == '{') {
    ++pos_;
    std::set<std::string> seen;
    for (;;) {
      Space();
      if (pos_ >= text_.size() || text_[pos_] == '}') break;
      const int keyLine = line_;
      const std::string key = String();
      const std::string child = pointer + "/" + Escape(key);
      if (!seen.insert(key).second && duplicate.second == 0) duplicate = {child, keyLine};
      Space();
      ++pos_;  // ':'
      Value(child, depth + 1);
      Space();
      if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
    }
    ++pos_;
  } else if (c == '[') {
    ++pos_;
    for (int i = 0;; ++i) {
      Space();
      if (pos_ >= text_.size() || text_[pos_] == ']') break;
      Value(pointer + "/" + std::to_string(i), depth + 1);
      Space();
      if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
    }
    ++pos_;
  } else if (c == '"') {
    String();
  } else {
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
           !std::isspace(static_cast<unsigned char>(text_[pos_])))
      ++pos_;
  }
}

}  // namespace detail

using namespace detail;

namespace {

// The line of a byte offset in the text.
int LineAt(const std::string& text, std::size_t byte) {
  int line = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

}  // namespace

namespace {

// A network file of the largest network a discovery can hold, with every option, is a
// few hundred kilobytes; anything larger is not a network file.
constexpr std::size_t kMostNetworkFileBytes = 4u << 20;

// The file's text. Only a regular file of sane size is read: a device such as /dev/zero
// would be read without end, and a FIFO would block for ever.
std::string ReadNetworkFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw NetworkError(path + ": cannot open the network file");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw NetworkError(path + ": not a regular file, so not a network file");
  }
  if (static_cast<std::size_t>(info.st_size) > kMostNetworkFileBytes) {
    ::close(fd);
    throw NetworkError(path + ": " + std::to_string(info.st_size) + " bytes is too large for a network file");
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMostNetworkFileBytes) {
      ::close(fd);
      if (n == 0) return text;
      throw NetworkError(path + (n < 0 ? ": cannot read the network file" : ": too large for a network file"));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::unique_ptr<Network> LoadNetworkFile(const std::string& path, kelvix::Clock& clock) {
  const std::string text = ReadNetworkFile(path);

  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser's own words, without its error number and position (the line is ours).
    std::string what = e.what();
    const auto column = what.find("column");
    const auto colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // e.byte counts from 1 and points just past the offending character.
    throw NetworkError(path + ":" + std::to_string(LineAt(text, e.byte == 0 ? 0 : e.byte - 1)) + ": not valid JSON: " + what);
  } catch (const Json::exception& e) {
    // A number too large for any type, e.g. 1e999: the message quotes it, which finds its line.
    std::string what = e.what();
    const auto bracket = what.find("] ");
    if (bracket != std::string::npos) what = what.substr(bracket + 2);
    const auto open = what.find('\''), close = what.rfind('\'');
    std::size_t at = std::string::npos;
    if (open != std::string::npos && close > open) at = text.find(what.substr(open + 1, close - open - 1));
    throw NetworkError(path + ":" + std::to_string(at == std::string::npos ? 1 : LineAt(text, at)) +
                       ": not valid JSON: " + what);
  }
  const LineMap lines(text);
  if (lines.tooDeep != 0)
    throw NetworkError(path + ":" + std::to_string(lines.tooDeep) + ": values nested more than " +
                       std::to_string(LineMap::kMaxDepth) + " levels deep");
  if (lines.duplicate.second != 0) {
    const std::string& p = lines.duplicate.first;
    throw NetworkError(path + ":" + std::to_string(lines.duplicate.second) + ": the key \"" + p.substr(p.rfind('/') + 1) +
                       "\" is given twice in one object");
  }
  auto net = std::make_unique<Network>(clock);
  try {
    BuildNetwork(path, lines, root, *net);
  } catch (const Json::exception& e) {
    throw NetworkError(path + ": " + e.what());  // a value the checks above did not foresee
  }
  return net;
}

}  // namespace sim
