#pragma once
// The texts both pieces of the chart window make: Qt strings from UTF-8 and from
// std::string, and a device's name as the chart shows it.
#include <QString>
#include <string>

namespace kelvix::history::qt::detail {

inline QString U(const char* text) { return QString::fromUtf8(text); }
inline QString Q(const std::string& text) { return QString::fromStdString(text); }

inline QString SeriesName(const std::string& rom, const std::string& name) {
  return name.empty() || name == rom ? Q(rom) : Q(name) + " (" + Q(rom) + ")";
}

}  // namespace kelvix::history::qt::detail
