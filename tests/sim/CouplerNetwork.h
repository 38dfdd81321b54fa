#pragma once
// The network the whole-program scenarios run on, whichever adapter reaches it.
#include "sim/Network.h"

namespace kelvix {

// ROM texts of the devices the scenarios refer to.
struct Devices {
  sim::DeviceId lineThermo, parasite, lineS20, lineMonitor, behindMain, behindAux, monitorAux, escaped, secondCoupler;
};

// Two couplers, every family, a parasite thermometer that browns out without the strong
// pull-up, and a ROM full of E3 bytes (the serial line's escape) in serial numbers.
inline Devices BuildNetwork(sim::Network& net) {
  Devices d{};
  const auto c1 = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x000000000101));
  const auto c2 = net.AddDS2409(net.Line(), sim::MakeRom(0x1F, 0x000000000202));
  d.secondCoupler = c2;
  d.lineThermo = net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x000000001001));
  d.parasite = net.AddDS18B20(net.Line(), sim::MakeRom(0x28, 0x000000001002), sim::Power::ParasiteBrownout);
  d.lineS20 = net.AddDS18S20(net.Line(), sim::MakeRom(0x10, 0x000000001003));
  d.lineMonitor = net.AddDS2438(net.Line(), sim::MakeRom(0x26, 0x000000001004));
  d.behindMain = net.AddDS18B20(net.MainOf(c1), sim::MakeRom(0x28, 0x000000002001));
  d.escaped = net.AddDS18B20(net.MainOf(c1), sim::MakeRom(0x28, 0x0000E3E3E300ull));
  d.behindAux = net.AddDS18S20(net.AuxOf(c1), sim::MakeRom(0x10, 0x000000002002));
  d.monitorAux = net.AddDS2438(net.AuxOf(c1), sim::MakeRom(0x26, 0x000000002003));
  net.AddDS18B20(net.MainOf(c2), sim::MakeRom(0x28, 0x000000003001));
  const double temperatures[] = {21.5, 19.0625, 23.5, 25.25, -3.5, 30.125, 18.5, 24.0};
  const sim::DeviceId thermometers[] = {d.lineThermo, d.parasite,  d.lineS20, d.lineMonitor,
                                        d.behindMain, d.escaped, d.behindAux, d.monitorAux};
  for (int i = 0; i < 8; ++i) net.SetTemperature(thermometers[i], temperatures[i]);
  net.SetVoltages(d.lineMonitor, 4.98, 2.31);
  net.SetVoltages(d.monitorAux, 5.02, 1.07);
  return d;
}

}  // namespace kelvix
