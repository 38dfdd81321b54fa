#pragma once
// The adapter contract: the twelve calls Kelvix makes on a 1-Wire adapter driver.
// Every adapter (the simulated network, the DS2480B serial driver, the null adapter)
// implements exactly these, with these conventions:
//   - port number and type are 16-bit signed, the session handle 32-bit signed (> 0 = open);
//   - results are 16-bit signed: 1 = success, 0 = no (further) device, negative = error;
//   - a ROM code is eight 16-bit entries, one byte value each, family code first;
//   - TMTouchByte sends one byte (no reset) and returns the byte sampled, or a negative error;
//   - TMBlockIO starts with a 1-Wire reset, sends n bytes, overwrites them in place with the
//     bytes read back and returns the number transferred;
//   - no call throws.
// Beside the twelve, one hint that moves no byte (ExpectTouches below).
#include <cstdint>

namespace kelvix {

constexpr int kStateBufferSize = 15361;

// TMOneWireLevel arguments as Kelvix passes them.
constexpr std::int16_t kLevelSet = 0;          // operation
constexpr std::int16_t kLevelNormal = 0;       // level mode
constexpr std::int16_t kLevelStrongPullup = 1; // level mode
constexpr std::int16_t kPrimeNone = 0;         // start at once
constexpr std::int16_t kPrimeAfterByte = 2;    // start after the next byte

class Adapter {
 public:
  virtual ~Adapter() = default;

  // Fills the default port number and type. Result ignored by Kelvix.
  virtual std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) = 0;
  // Opens a session; returns a handle > 0 on success.
  virtual std::int32_t TMExtendedStartSession(std::int16_t portNum, std::int16_t portType,
                                              void* reserved) = 0;
  // 1 when the adapter is ready.
  virtual std::int16_t TMSetup(std::int32_t handle) = 0;
  // ROM search. 1 = a device was found and is current, 0 = none, negative = error.
  virtual std::int16_t TMFirst(std::int32_t handle, std::uint8_t* stateBuffer) = 0;
  virtual std::int16_t TMNext(std::int32_t handle, std::uint8_t* stateBuffer) = 0;
  // After this, the next TMNext looks for a device of the given family.
  virtual std::int16_t TMFamilySearchSetup(std::int32_t handle, std::uint8_t* stateBuffer,
                                           std::int16_t family) = 0;
  // Copies the current device's ROM into rom[0..7]; 1 = success.
  virtual std::int16_t TMRom(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t* rom) = 0;
  // One byte out, the sampled byte back (0xFF reads a byte). No reset.
  virtual std::int16_t TMTouchByte(std::int32_t handle, std::int16_t byte) = 0;
  // Reset, then n bytes out and back in place; returns the count transferred.
  virtual std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) = 0;
  // 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1) of count bytes continued from seed (crcType 0).
  virtual std::int16_t TMCRC(std::int16_t count, const std::uint8_t* data, std::uint16_t seed,
                             std::int16_t crcType);
  // (0,1,2): strong pull-up armed to start after the next byte; (0,0,0): normal level now.
  virtual std::int16_t TMOneWireLevel(std::int32_t handle, std::int16_t operation,
                                      std::int16_t levelMode, std::int16_t primed) = 0;
  virtual std::int16_t TMEndSession(std::int32_t handle) = 0;

  // Not a driver call, and no traffic of its own: the caller's next calls will be one
  // TMBlockIO (or none) and then TMTouchByte with exactly these bytes, unpowered, whatever
  // each of them reads. An adapter that pays a serial round trip per call may send the
  // bytes with the exchange before and keep their answers for the touch calls; a caller
  // that deviates gets its calls carried out as always. Ignored by default.
  virtual void ExpectTouches(std::int32_t handle, const std::uint8_t* bytes, std::int16_t count) {
    (void)handle;
    (void)bytes;
    (void)count;
  }
};

// The 1-Wire CRC-8 of one byte continued from crc.
std::uint8_t Crc8Byte(std::uint8_t crc, std::uint8_t data);

// An adapter with nothing behind it: every session start fails.
class NullAdapter : public Adapter {
 public:
  std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) override;
  std::int32_t TMExtendedStartSession(std::int16_t, std::int16_t, void*) override { return 0; }
  std::int16_t TMSetup(std::int32_t) override { return 0; }
  std::int16_t TMFirst(std::int32_t, std::uint8_t*) override { return -1; }
  std::int16_t TMNext(std::int32_t, std::uint8_t*) override { return -1; }
  std::int16_t TMFamilySearchSetup(std::int32_t, std::uint8_t*, std::int16_t) override { return -1; }
  std::int16_t TMRom(std::int32_t, std::uint8_t*, std::int16_t*) override { return -1; }
  std::int16_t TMTouchByte(std::int32_t, std::int16_t) override { return -1; }
  std::int16_t TMBlockIO(std::int32_t, std::uint8_t*, std::int16_t) override { return 0; }
  std::int16_t TMOneWireLevel(std::int32_t, std::int16_t, std::int16_t, std::int16_t) override {
    return -1;
  }
  std::int16_t TMEndSession(std::int32_t) override { return 0; }
};

}  // namespace kelvix
