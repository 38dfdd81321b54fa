// The built-in demo network, used when no network file is given: two couplers on the
// adapter's line, devices on both branches of the first, all four families, a parasite
// thermometer, and readings that drift through the day.
#include "sim/Network.h"

namespace sim {

namespace {
constexpr std::uint8_t kFamilyDS18S20 = 0x10;
constexpr std::uint8_t kFamilyDS2409 = 0x1F;
constexpr std::uint8_t kFamilyDS2438 = 0x26;
constexpr std::uint8_t kFamilyDS18B20 = 0x28;
}  // namespace

std::unique_ptr<Network> MakeDemoNetwork(kelvix::Clock& clock) {
  auto net = std::make_unique<Network>(clock);
  Network& n = *net;

  // On the adapter's line: a room thermometer and the two couplers.
  const DeviceId room = n.AddDS18B20(n.Line(), MakeRom(kFamilyDS18B20, 0x00000A1C2E01));
  n.SetTemperatureProfile(room, Profile{21.5, 1.5, 6 * 3600.0, 0.05});
  const DeviceId hub1 = n.AddDS2409(n.Line(), MakeRom(kFamilyDS2409, 0x000000135A01));
  const DeviceId hub2 = n.AddDS2409(n.Line(), MakeRom(kFamilyDS2409, 0x000000135A02));

  // First coupler, Main: a boiler-room pair, one of each thermometer family.
  const DeviceId boiler = n.AddDS18B20(n.MainOf(hub1), MakeRom(kFamilyDS18B20, 0x00000A1C2E02));
  n.SetTemperatureProfile(boiler, Profile{55.0, 8.0, 2 * 3600.0, 0.1});
  const DeviceId returnPipe = n.AddDS18S20(n.MainOf(hub1), MakeRom(kFamilyDS18S20, 0x0008019B4C01));
  n.SetTemperatureProfile(returnPipe, Profile{42.0, 5.0, 2 * 3600.0, 0.1});

  // First coupler, Aux: a battery monitor and a parasite-powered outdoor thermometer.
  const DeviceId battery = n.AddDS2438(n.AuxOf(hub1), MakeRom(kFamilyDS2438, 0x000001F3A801));
  n.SetTemperatureProfile(battery, Profile{24.0, 2.0, 4 * 3600.0, 0.05});
  n.SetVoltages(battery, 4.98, 2.31);
  n.SetCurrentRegister(battery, 10);
  const DeviceId outdoor =
      n.AddDS18B20(n.AuxOf(hub1), MakeRom(kFamilyDS18B20, 0x00000A1C2E03), Power::Parasite);
  n.SetTemperatureProfile(outdoor, Profile{-3.0, 6.0, 24 * 3600.0, 0.1});

  // Second coupler, Main: a cellar thermometer.
  const DeviceId cellar = n.AddDS18B20(n.MainOf(hub2), MakeRom(kFamilyDS18B20, 0x00000A1C2E04));
  n.SetTemperatureProfile(cellar, Profile{8.0, 0.5, 12 * 3600.0, 0.02});
  return net;
}

}  // namespace sim
