#pragma once
// The fields a sensor's readings are published under, shared by the topics and discovery
// payloads and by the cleanup of retained topics.
#include <string>

namespace kelvix::mqtt::detail {

struct Field {
  const char* name;    // topic level, and the end of the entity's unique id
  const char* label;   // the entity's own name beside the device's; nullptr: the device's
  const char* unit;
  const char* deviceClass;
  int decimals;        // what tells two neighbouring steps of the sensor apart
};

bool IsRom(const std::string& text);

}  // namespace kelvix::mqtt::detail
