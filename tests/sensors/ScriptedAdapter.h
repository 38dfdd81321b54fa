#pragma once
// A scripted adapter for the bus-step tests: block transfers and byte touches answer
// from queues (by default a block transfers everything and a touch reads back what it
// sent, as on a bus where nobody pulls the line low), and every call is logged.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "adapters/Adapter.h"

namespace kelvix::testing {

class ScriptedAdapter : public NullAdapter {
 public:
  std::deque<int> blockAnswers;  // results of the next TMBlockIO calls
  std::deque<int> touchAnswers;  // results of the next TMTouchByte calls
  std::vector<std::string> log;  // "block 55 28 ..", "touch FF", "level 1 2"

  std::int16_t TMBlockIO(std::int32_t, std::uint8_t* buffer, std::int16_t count) override {
    std::string line = "block";
    for (int i = 0; i < count; ++i) line += " " + Hex(buffer[i]);
    log.push_back(line);
    if (blockAnswers.empty()) return count;
    const int answer = blockAnswers.front();
    blockAnswers.pop_front();
    return static_cast<std::int16_t>(answer);
  }
  std::int16_t TMTouchByte(std::int32_t, std::int16_t byte) override {
    log.push_back("touch " + Hex(static_cast<std::uint8_t>(byte)));
    if (touchAnswers.empty()) return byte;
    const int answer = touchAnswers.front();
    touchAnswers.pop_front();
    return static_cast<std::int16_t>(answer);
  }
  std::int16_t TMOneWireLevel(std::int32_t, std::int16_t, std::int16_t mode, std::int16_t primed) override {
    log.push_back("level " + std::to_string(mode) + " " + std::to_string(primed));
    return 1;
  }

  // Queues a page read: the eight bytes and their CRC (or a wrong one).
  void QueuePage(const std::vector<std::uint8_t>& bytes, bool goodCrc = true) {
    std::uint8_t crc = 0;
    for (const auto b : bytes) {
      touchAnswers.push_back(b);
      crc = Crc8Byte(crc, b);
    }
    touchAnswers.push_back(goodCrc ? crc : static_cast<std::uint8_t>(crc ^ 0x5A));
  }

  static std::string Hex(std::uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
  }
};

}  // namespace kelvix::testing
