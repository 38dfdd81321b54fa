// The chip model attached to a simulated network through its master operations.
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bChip.h"

namespace sim {

ChipWire WireTo(Network& network) {
  ChipWire wire;
  wire.reset = [&network] {
    switch (network.BusReset()) {
      case Network::ResetResult::Presence: return WireReset::Presence;
      case Network::ResetResult::Short: return WireReset::Short;
      case Network::ResetResult::NoPresence: break;
    }
    return WireReset::NoPresence;
  };
  wire.touchBit = [&network](int bit) { return network.TouchBit(bit); };
  wire.touchByte = [&network](std::uint8_t byte) { return network.TouchByte(byte); };
  wire.strongPullup = [&network](bool on) { network.SetStrongPullup(on); };
  // Pulses and serial bytes take their time on the network's clock, where conversions run.
  wire.spend = [&network](double seconds) { network.clock().Sleep(seconds); };
  return wire;
}

}  // namespace sim
