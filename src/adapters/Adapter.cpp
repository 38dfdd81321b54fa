/*
 * Computes the 1-Wire CRC-8 one bit at a time for the base TMCRC, and gives NullAdapter's default
 * port, number 0 and type 0.
 */
#include "adapters/Adapter.h"

namespace kelvix {

std::uint8_t Crc8Byte(std::uint8_t crc, std::uint8_t data) {
  // Dallas/Maxim CRC-8, reflected polynomial 0x8C, one bit at a time.
  for (int bit = 0; bit < 8; ++bit) {
    const bool mix = ((crc ^ data) & 0x01) != 0;
    crc = static_cast<std::uint8_t>(crc >> 1);
    if (mix) crc ^= 0x8C;
    data = static_cast<std::uint8_t>(data >> 1);
  }
  return crc;
}

std::int16_t Adapter::TMCRC(std::int16_t count, const std::uint8_t* data, std::uint16_t seed,
                            std::int16_t crcType) {
  // Only crcType 0 is handled; a negative count, or bytes to read with no data, gives -1, and a
  // count of 0 returns the seed's low byte.
  if (crcType != 0 || count < 0 || (count > 0 && data == nullptr)) return -1;
  auto crc = static_cast<std::uint8_t>(seed & 0xFF);
  for (int i = 0; i < count; ++i) crc = Crc8Byte(crc, data[i]);
  return crc;
}

std::int16_t NullAdapter::TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) {
  portNum = 0;
  portType = 0;
  return 0;
}

}  // namespace kelvix
