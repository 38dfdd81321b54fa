// The public face of the simulated network: building it, setting what devices measure,
// single-device faults and the low-level master operations.
#include "sim/Network.h"

#include <string>

#include "sim/Bus.h"

namespace sim {

// Packs the serial little-endian into bytes 1 to 6, so only its low 48 bits are kept, then runs
// Crc8Byte over bytes 0 to 6 from a zero start and stores the result in byte 7; serial
// 0x000000135A01 gives bytes 01 5A 13 00 00 00.
Rom MakeRom(std::uint8_t family, std::uint64_t serial) {
  Rom rom{};
  rom[0] = family;
  for (int i = 0; i < 6; ++i) rom[static_cast<std::size_t>(1 + i)] = static_cast<std::uint8_t>(serial >> (8 * i));
  std::uint8_t crc = 0;
  for (int i = 0; i < 7; ++i) crc = kelvix::Crc8Byte(crc, rom[static_cast<std::size_t>(i)]);
  rom[7] = crc;
  return rom;
}

// Bytes are printed in storage order, so the family code comes first and the CRC last.
std::string RomText(const Rom& rom) {
  std::string text;
  for (std::uint8_t b : rom) text += HexByte(b);
  return text;
}

// The destructor is defaulted here rather than in the header because unique_ptr needs Impl
// complete where it is destroyed.
Network::Network(kelvix::Clock& clock) : impl_(std::make_unique<Impl>(clock)) {}
Network::~Network() = default;

Network::Impl& Network::impl() { return *impl_; }

namespace {

// Negative and past-the-end ids both throw; the reference points into the devices vector, so a
// later Add that grows it can leave the reference dangling.
Device& At(Network::Impl& net, DeviceId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= net.devices.size())
    throw NetworkError("no device " + std::to_string(id) + " in the network");
  return net.devices[static_cast<std::size_t>(id)];
}

// The segment is checked before the ROM, and ROMs compare on all eight bytes, so equal serials
// under different families are distinct devices. The device is appended before PowerOn so that its
// id and its slot in the vector already exist.
DeviceId Add(Network::Impl& net, SegmentId segment, const Rom& rom, Model model, Power power) {
  if (segment < 0 || static_cast<std::size_t>(segment) >= net.segments.size())
    throw NetworkError("no segment " + std::to_string(segment) + " in the network");
  for (const Device& d : net.devices)
    if (d.rom == rom) throw NetworkError("ROM " + RomText(rom) + " is already in the network");
  Device d;
  d.model = model;
  d.rom = rom;
  d.segment = segment;
  d.power = power;
  net.devices.push_back(d);
  const auto id = static_cast<DeviceId>(net.devices.size() - 1);
  // PowerOn runs inside a scope so that any bus time it spends is settled before Add returns.
  CallScope scope(net);
  net.PowerOn(net.devices.back());
  // Only thermometers go on the brownout list; a ParasiteBrownout power value given to another
  // model is stored but not listed.
  if (power == Power::ParasiteBrownout && (model == Model::DS18B20 || model == Model::DS18S20))
    net.brownouts.push_back(id);
  return id;
}

// The DS2438 passes because it converts temperature too, so the profile and conversion-time
// setters accept it.
Device& Thermometer(Network::Impl& net, DeviceId id) {
  Device& d = At(net, id);
  if (d.model != Model::DS18B20 && d.model != Model::DS18S20 && d.model != Model::DS2438)
    throw NetworkError("device " + RomText(d.rom) + " measures no temperature");
  return d;
}

Device& Monitor(Network::Impl& net, DeviceId id) {
  Device& d = At(net, id);
  if (d.model != Model::DS2438) throw NetworkError("device " + RomText(d.rom) + " is not a DS2438");
  return d;
}

}  // namespace

// Main and Aux are appended in that order after the existing segments; when only the line exists,
// the first coupler gets Main 1 and Aux 2.
DeviceId Network::AddDS2409(SegmentId segment, const Rom& rom) {
  const DeviceId id = Add(*impl_, segment, rom, Model::DS2409, Power::External);
  Coupler& c = impl_->devices[static_cast<std::size_t>(id)].coupler;
  c.main = static_cast<SegmentId>(impl_->segments.size());
  impl_->segments.push_back(Segment{id, false});
  c.aux = static_cast<SegmentId>(impl_->segments.size());
  impl_->segments.push_back(Segment{id, true});
  return id;
}

SegmentId Network::MainOf(DeviceId coupler) const {
  const Device& d = At(*impl_, coupler);
  if (d.model != Model::DS2409) throw NetworkError("device " + RomText(d.rom) + " is not a coupler");
  return d.coupler.main;
}

SegmentId Network::AuxOf(DeviceId coupler) const {
  const Device& d = At(*impl_, coupler);
  if (d.model != Model::DS2409) throw NetworkError("device " + RomText(d.rom) + " is not a coupler");
  return d.coupler.aux;
}

DeviceId Network::AddDS18B20(SegmentId segment, const Rom& rom, Power power) {
  return Add(*impl_, segment, rom, Model::DS18B20, power);
}
DeviceId Network::AddDS18S20(SegmentId segment, const Rom& rom, Power power) {
  return Add(*impl_, segment, rom, Model::DS18S20, power);
}
DeviceId Network::AddDS2438(SegmentId segment, const Rom& rom) {
  return Add(*impl_, segment, rom, Model::DS2438, Power::External);
}
DeviceId Network::AddGeneric(SegmentId segment, const Rom& rom) {
  return Add(*impl_, segment, rom, Model::Generic, Power::External);
}

const Rom& Network::RomOf(DeviceId device) const { return At(*impl_, device).rom; }
int Network::DeviceCount() const { return static_cast<int>(impl_->devices.size()); }

// Clearing hasProfile makes the fixed value win over any profile set earlier;
// SetTemperatureProfile sets the flag again.
void Network::SetTemperature(DeviceId device, double celsius) {
  Device& d = Thermometer(*impl_, device);
  d.temperature = celsius;
  d.hasProfile = false;
}

void Network::SetTemperatureProfile(DeviceId device, const Profile& profile) {
  Device& d = Thermometer(*impl_, device);
  d.profile = profile;
  d.hasProfile = true;
}

void Network::SetVoltages(DeviceId device, double vdd, double vad) {
  Battery& b = Monitor(*impl_, device).battery;
  b.vdd = vdd;
  b.vad = vad;
}

void Network::SetCurrentRegister(DeviceId device, std::int16_t raw) { Monitor(*impl_, device).battery.currentRaw = raw; }

// The DS2438 keeps its own time, while a thermometer's override only counts when above zero, so
// passing 0 returns it to the datasheet maximum.
void Network::SetConversionTime(DeviceId device, double seconds) {
  Device& d = Thermometer(*impl_, device);
  if (d.model == Model::DS2438)
    d.battery.convTime = seconds;
  else
    d.thermo.convTimeOverride = seconds;
}

// Only the EEPROM copy changes here; unlike SetDs18b20Kind and SetResolution, no PowerOn follows.
void Network::SetEepromAlarms(DeviceId device, std::uint8_t th, std::uint8_t tl) {
  Device& d = At(*impl_, device);
  if (d.model != Model::DS18B20 && d.model != Model::DS18S20)
    throw NetworkError("device " + RomText(d.rom) + " has no alarm registers");
  d.thermo.eeTh = th;
  d.thermo.eeTl = tl;
}

// Both parasite modes reject a clone D1. The kind is set before the factory EEPROM is written, and
// PowerOn comes last so that it reloads from that EEPROM.
void Network::SetDs18b20Kind(DeviceId device, Ds18b20Kind kind) {
  Device& d = At(*impl_, device);
  if (d.model != Model::DS18B20) throw NetworkError("device " + RomText(d.rom) + " is not a DS18B20");
  if (kind == Ds18b20Kind::CloneD1 && d.power != Power::External)
    throw NetworkError("a clone D1 cannot be powered from the data line");
  d.thermo.kind = kind;
  Ds18b20FactoryEeprom(d);
  CallScope scope(*impl_);
  impl_->PowerOn(d);
}

void Network::SetResolution(DeviceId device, int bits) {
  Device& d = At(*impl_, device);
  if (d.model != Model::DS18B20) throw NetworkError("device " + RomText(d.rom) + " is not a DS18B20");
  if (bits < 9 || bits > 12) throw NetworkError("a DS18B20 resolution is 9 to 12 bits");
  // The resolution goes into bits 5 and 6, and the low five bits are set: 12 bits gives
  // (3<<5)|0x1F = 0x7F, and 9 bits gives 0x1F.
  d.thermo.eeConfig = static_cast<std::uint8_t>(((bits - 9) << 5) | 0x1F);
  CallScope scope(*impl_);
  impl_->PowerOn(d);
}

// A DS2409 or generic device returns an empty vector.
std::vector<std::uint8_t> Network::Scratchpad(DeviceId device) const {
  Device& d = At(*impl_, device);
  switch (d.model) {
    case Model::DS18B20:
    case Model::DS18S20: return ThermoImage(*impl_, d);
    case Model::DS2438: return Ds2438Image(*impl_, d);
    default: return {};
  }
}

void Network::Unplug(DeviceId device) { impl_->Unplug(At(*impl_, device)); }

void Network::Plug(DeviceId device) {
  Device& d = At(*impl_, device);
  CallScope scope(*impl_);
  impl_->Plug(d);
}

// At only validates the id here. The window runs from atSeconds to atSeconds + forSeconds, in
// seconds since the network was made.
void Network::ScheduleUnplug(DeviceId device, double atSeconds, double forSeconds) {
  At(*impl_, device);
  impl_->outages.push_back(Impl::Outage{device, atSeconds, atSeconds + forSeconds});
}

void Network::PowerCycle(DeviceId device) {
  CallScope scope(*impl_);
  impl_->PowerOn(At(*impl_, device));
}

// Updating first lets a conversion whose end time has already passed finish before the stuck flag
// can hold it.
void Network::SetStuckConverting(DeviceId device, bool stuck) {
  Device& d = Thermometer(*impl_, device);
  CallScope scope(*impl_);
  // A conversion that finished already stays finished.
  if (d.model == Model::DS2438)
    Ds2438Update(*impl_, d);
  else
    ThermoUpdate(*impl_, d);
  d.thermo.stuck = stuck;
}

// This path only ever answers Presence or NoPresence.
Network::ResetResult Network::BusReset() {
  CallScope scope(*impl_);
  return impl_->Reset() ? ResetResult::Presence : ResetResult::NoPresence;
}

int Network::TouchBit(int bit) {
  CallScope scope(*impl_);
  Impl& net = *impl_;
  const int sampled = net.Slot(bit ? 1 : 0);
  // At 9600 baud, one serial byte of ten bit-times is 10/9600, about 1.04 ms a slot; at standard
  // speed it is 70 microseconds.
  net.Charge(net.timing == BusTiming::Ds2480b9600 ? 10.0 / 9600.0 : 70e-6);
  net.Log("bit " + std::to_string(bit ? 1 : 0) + "->" + std::to_string(sampled));
  // The strong pull-up is raised before CheckPower, so a parasite conversion started by this very
  // bit already sees it.
  if (net.primedAfterBit) {
    net.primedAfterBit = false;
    net.strongPullup = true;
    net.Log("level strong");
  }
  net.CheckPower();
  return sampled;
}

std::uint8_t Network::TouchByte(std::uint8_t byte) {
  CallScope scope(*impl_);
  return impl_->Byte(byte);
}

void Network::SetStrongPullup(bool on) {
  CallScope scope(*impl_);
  impl_->SetPullup(on);
}

Faults& Network::faults() { return impl_->faults; }
Transcript& Network::transcript() { return impl_->transcript; }
// No scope is opened, so only operations after this call are charged at the new rate.
void Network::SetBusTiming(BusTiming timing) { impl_->timing = timing; }
double Network::BusTimeSeconds() const { return impl_->busTime; }
kelvix::Clock& Network::clock() { return impl_->clock; }

}  // namespace sim
