#pragma once
// The driver API's result codes beyond the contract's 1 / 0, the same for every adapter.
#include <cstdint>

namespace kelvix {

constexpr std::int16_t kErrPortNotInitialized = -1;
constexpr std::int16_t kErrNoSuchFunction = -3;
constexpr std::int16_t kErrReadWrite = -4;   // the line is shorted
constexpr std::int16_t kErrNoDevice = -7;    // no presence after the reset
constexpr std::int16_t kErrComFailure = -12; // the adapter did not answer, or answered garbage
constexpr std::int32_t kErrInvalidSession = -200;
constexpr std::int32_t kErrNoDriver = -201;  // the port does not exist or is not serial
// TMSetup: the adapter answers but the 1-Wire line is shorted.
constexpr std::int16_t kSetupShorted = 2;

}  // namespace kelvix
