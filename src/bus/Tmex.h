#pragma once
// The twelve adapter calls as free functions on the installed adapter, so that the
// procedures read as they are written against the driver: TMBlockIO(SessionHandle, ...).
#include <cstdint>
#include <initializer_list>

#include "adapters/Adapter.h"

namespace kelvix {

// Installs the adapter that every call below goes to. Not owned. nullptr installs
// a null adapter.
void InstallAdapter(Adapter* adapter);
Adapter& CurrentAdapter();

inline std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) {
  return CurrentAdapter().TMReadDefaultPort(portNum, portType);
}
inline std::int32_t TMExtendedStartSession(std::int16_t portNum, std::int16_t portType, void* reserved) {
  return CurrentAdapter().TMExtendedStartSession(portNum, portType, reserved);
}
inline std::int16_t TMSetup(std::int32_t h) { return CurrentAdapter().TMSetup(h); }
inline std::int16_t TMFirst(std::int32_t h, std::uint8_t* s) { return CurrentAdapter().TMFirst(h, s); }
inline std::int16_t TMNext(std::int32_t h, std::uint8_t* s) { return CurrentAdapter().TMNext(h, s); }
inline std::int16_t TMFamilySearchSetup(std::int32_t h, std::uint8_t* s, std::int16_t family) {
  return CurrentAdapter().TMFamilySearchSetup(h, s, family);
}
inline std::int16_t TMRom(std::int32_t h, std::uint8_t* s, std::int16_t* rom) {
  return CurrentAdapter().TMRom(h, s, rom);
}
inline std::int16_t TMTouchByte(std::int32_t h, std::int16_t b) { return CurrentAdapter().TMTouchByte(h, b); }
inline std::int16_t TMBlockIO(std::int32_t h, std::uint8_t* buf, std::int16_t n) {
  return CurrentAdapter().TMBlockIO(h, buf, n);
}
inline std::int16_t TMCRC(std::int16_t count, const std::uint8_t* data, std::uint16_t seed, std::int16_t type) {
  return CurrentAdapter().TMCRC(count, data, seed, type);
}
inline std::int16_t TMOneWireLevel(std::int32_t h, std::int16_t op, std::int16_t mode, std::int16_t primed) {
  return CurrentAdapter().TMOneWireLevel(h, op, mode, primed);
}
inline std::int16_t TMEndSession(std::int32_t h) { return CurrentAdapter().TMEndSession(h); }
// The touches that follow the next block (see Adapter::ExpectTouches): count bytes of value b.
inline void ExpectTouches(std::int32_t h, std::int16_t b, int count) {
  std::uint8_t bytes[16];
  if (count < 0 || count > 16) return;
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(b & 0xFF);
  CurrentAdapter().ExpectTouches(h, bytes, static_cast<std::int16_t>(count));
}
// The same for touches of different bytes, in the order they follow.
inline void ExpectTouches(std::int32_t h, std::initializer_list<std::uint8_t> bytes) {
  CurrentAdapter().ExpectTouches(h, bytes.begin(), static_cast<std::int16_t>(bytes.size()));
}

}  // namespace kelvix
