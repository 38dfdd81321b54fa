#pragma once
// An adapter that forwards to another one and makes chosen calls fail, so that a test
// can put a fault at an exact point of a discovery (the third TMNext, the first two
// session starts...) and count what was sent.
#include <cstdint>
#include <set>

#include "adapters/Adapter.h"

namespace kelvix::testing {

class FaultyAdapter : public Adapter {
 public:
  explicit FaultyAdapter(Adapter& inner) : inner_(inner) {}

  // Call numbers (from 1, counted over the adapter's life) that fail.
  std::set<int> failSessionStarts;  // TMExtendedStartSession answers 0
  std::set<int> failFirsts;         // TMFirst answers 0, as when nothing answers
  std::set<int> failNexts;          // TMNext answers -1
  std::set<int> failRoms;           // TMRom answers -1
  bool blocksVanish = false;        // TMBlockIO sends nothing and TMTouchByte reads 0xFF
  int vanishFirstBlocks = 0;        // the same for the first this many blocks and their reads

  int sessionStarts = 0, firsts = 0, nexts = 0, roms = 0, blocks = 0, touches = 0, endSessions = 0;

  std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) override {
    return inner_.TMReadDefaultPort(portNum, portType);
  }
  std::int32_t TMExtendedStartSession(std::int16_t portNum, std::int16_t portType, void* reserved) override {
    if (failSessionStarts.count(++sessionStarts)) return 0;
    return inner_.TMExtendedStartSession(portNum, portType, reserved);
  }
  std::int16_t TMSetup(std::int32_t h) override { return inner_.TMSetup(h); }
  std::int16_t TMFirst(std::int32_t h, std::uint8_t* s) override {
    if (failFirsts.count(++firsts)) return 0;
    return inner_.TMFirst(h, s);
  }
  std::int16_t TMNext(std::int32_t h, std::uint8_t* s) override {
    if (failNexts.count(++nexts)) return -1;
    return inner_.TMNext(h, s);
  }
  std::int16_t TMFamilySearchSetup(std::int32_t h, std::uint8_t* s, std::int16_t family) override {
    return inner_.TMFamilySearchSetup(h, s, family);
  }
  std::int16_t TMRom(std::int32_t h, std::uint8_t* s, std::int16_t* rom) override {
    if (failRoms.count(++roms)) return -1;
    return inner_.TMRom(h, s, rom);
  }
  std::int16_t TMTouchByte(std::int32_t h, std::int16_t b) override {
    ++touches;
    if (blocksVanish || blocks <= vanishFirstBlocks) return 0xFF;
    return inner_.TMTouchByte(h, b);
  }
  std::int16_t TMBlockIO(std::int32_t h, std::uint8_t* buf, std::int16_t n) override {
    ++blocks;
    if (blocksVanish || blocks <= vanishFirstBlocks) return 0;
    return inner_.TMBlockIO(h, buf, n);
  }
  std::int16_t TMCRC(std::int16_t n, const std::uint8_t* d, std::uint16_t seed, std::int16_t type) override {
    return inner_.TMCRC(n, d, seed, type);
  }
  std::int16_t TMOneWireLevel(std::int32_t h, std::int16_t op, std::int16_t mode, std::int16_t primed) override {
    return inner_.TMOneWireLevel(h, op, mode, primed);
  }
  std::int16_t TMEndSession(std::int32_t h) override {
    ++endSessions;
    return inner_.TMEndSession(h);
  }

 private:
  Adapter& inner_;
};

}  // namespace kelvix::testing
