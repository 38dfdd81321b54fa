// The chip model attached to a simulated network through its master operations.
#include "sim/Bus.h"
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
  // The chip's pull-up follows the slot without a gap: a parasite thermometer that starts
  // converting on the last bit of Convert T must find it on.
  wire.primePullupAfterBit = [&network] { network.impl().primedAfterBit = true; };
  wire.primePullupAfterByte = [&network] { network.impl().primedAfterByte = true; };
  // Pulses and serial bytes take their time on the network's clock, where conversions run.
  wire.spend = [&network](double seconds) { network.clock().Sleep(seconds); };
  wire.now = [&network] { return network.impl().Now(); };
  return wire;
}

}  // namespace sim
