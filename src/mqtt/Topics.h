#pragma once
// The fields a sensor's readings are published under, shared by the topics and discovery
// payloads and by the cleanup of retained topics; the names a node goes by.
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
// A node name: 1 to 64 letters, digits, "-" and "_".
bool IsNodeName(const std::string& name);
// The text as a part of a Home Assistant id: any character but letters, digits, "-" and
// "_" made "_".
std::string IdPart(const std::string& text);

}  // namespace kelvix::mqtt::detail
