#pragma once
// The simulated 1-Wire network: segments (the adapter's line and the Main/Aux branch of
// every DS2409), devices modelled at bit level on a wired-AND bus, a clock that bus time
// and conversions run on, a transcript of bus operations and deterministic faults.
//
// This header is the contract that Kelvix's tests and the program rely on. The
// implementation may add to it but not rename or change what is here.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/Adapter.h"
#include "bus/Clock.h"

namespace sim {

using Rom = std::array<std::uint8_t, 8>;  // family code first, CRC byte last
using SegmentId = int;                    // 0 = the adapter's line
using DeviceId = int;

// A ROM code of the family and a 48-bit serial number, with its CRC byte computed.
Rom MakeRom(std::uint8_t family, std::uint64_t serial);
// 16 uppercase hexadecimal digits, family code first.
std::string RomText(const Rom& rom);

// How a thermometer is powered.
enum class Power {
  External,          // VDD connected; Read Power Supply answers 1
  Parasite,          // powered from the data line; the weak pull-up carries the conversion
  ParasiteBrownout,  // powered from the data line; without the strong pull-up the conversion fails
};

// What a family 0x28 thermometer is: the genuine DS18B20 or one of the DS18B20-like clones
// that fill most probes sold. They keep the temperature encoding, the CRC and the fixed
// bits of the configuration byte; reserved bytes, EEPROM, parasite power and conversion
// times differ:
//   Genuine  reserved FF, 0x10 - (byte 0 & 0x0F) after a conversion (0C at power-on), 10
//   CloneB1, CloneB2  FF, 0C, 10 (byte 6 never changes)
//   CloneC   FF, 0C, 10; configuration fixed at 7F (12 bits only); about 30 ms a conversion
//   CloneD1  0C, 10, 66; no parasite power; about 500 ms a conversion
//   CloneD2  7E, 81, 66; no EEPROM (alarm bytes 55 05 at power-on); about 11 ms
//   CloneE   FF, FF, FF; no EEPROM (alarm bytes FF FF at power-on)
enum class Ds18b20Kind { Genuine, CloneB1, CloneB2, CloneC, CloneD1, CloneD2, CloneE };

// A reading that changes over time: base + amplitude * sin(2*pi*t/period) + noise,
// with t the clock's seconds since midnight and noise uniform in [-noise, +noise].
struct Profile {
  double base = 0.0;
  double amplitude = 0.0;
  double periodSeconds = 3600.0;
  double noise = 0.0;
};

// Bus-wide faults; all random choices come from `seed`, so a run is repeatable.
struct Faults {
  std::uint64_t seed = 1;
  bool adapterAbsent = false;     // TMExtendedStartSession fails
  bool setupFails = false;        // TMSetup answers 0
  double readBitErrorRate = 0.0;  // probability that a bit read from the bus is flipped
  double blockCutRate = 0.0;      // probability that a TMBlockIO transfers fewer bytes than asked
};

// How bus time is charged.
enum class BusTiming {
  Ds2480b9600,   // a DS2480B-class adapter at 9600 baud: about 1 ms a byte, plus the reset
  StandardSpeed  // raw standard-speed 1-Wire slots
};

// One line per bus operation, e.g. "reset presence", "reset none", "write 55", "read FF",
// "touch 01->00", "level strong-after-byte", "level normal", "search 2809..", with the
// answering devices where that matters. Tests assert on these lines.
class Transcript {
 public:
  bool enabled = false;
  std::vector<std::string> lines;
  void Clear() { lines.clear(); }
};

class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Network {
 public:
  explicit Network(kelvix::Clock& clock);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  SegmentId Line() const { return 0; }

  DeviceId AddDS2409(SegmentId segment, const Rom& rom);
  SegmentId MainOf(DeviceId coupler) const;
  SegmentId AuxOf(DeviceId coupler) const;
  DeviceId AddDS18B20(SegmentId segment, const Rom& rom, Power power = Power::External);
  DeviceId AddDS18S20(SegmentId segment, const Rom& rom, Power power = Power::External);
  DeviceId AddDS2438(SegmentId segment, const Rom& rom);
  // Any other family: a device that answers the ROM layer only.
  DeviceId AddGeneric(SegmentId segment, const Rom& rom);

  const Rom& RomOf(DeviceId device) const;
  int DeviceCount() const;

  // What the device measures at its next conversion.
  void SetTemperature(DeviceId device, double celsius);
  void SetTemperatureProfile(DeviceId device, const Profile& profile);
  void SetVoltages(DeviceId device, double vdd, double vad);  // DS2438, volts
  void SetCurrentRegister(DeviceId device, std::int16_t raw); // DS2438 current register
  // Conversion time in seconds (defaults: datasheet maxima for the resolution).
  void SetConversionTime(DeviceId device, double seconds);
  // Alarm registers held in EEPROM (restored at power-on and Recall E2).
  void SetEepromAlarms(DeviceId device, std::uint8_t th, std::uint8_t tl);
  // A DS18B20's kind (genuine or a clone), with the EEPROM contents it comes with; the
  // device is powered on afresh. Throws NetworkError for a parasite-powered clone D1.
  void SetDs18b20Kind(DeviceId device, Ds18b20Kind kind);
  // A DS18B20's resolution in bits (9 to 12), stored in its EEPROM configuration as a
  // Copy Scratchpad would; the device is powered on afresh. A clone C stays at 12 bits.
  void SetResolution(DeviceId device, int bits);
  // The scratchpad / page 0 image as the device would send it now (tests' reference).
  std::vector<std::uint8_t> Scratchpad(DeviceId device) const;

  // Faults on single devices.
  void Unplug(DeviceId device);
  void Plug(DeviceId device);
  void PowerCycle(DeviceId device);
  // While stuck, a conversion never ends: read slots stay 0 and no value lands (DS18B20,
  // DS18S20, and both conversions of a DS2438).
  void SetStuckConverting(DeviceId device, bool stuck);
  // Unplugs the device `atSeconds` after the network was made and plugs it back in
  // `forSeconds` later (checked at every reset, the moment a master would notice).
  void ScheduleUnplug(DeviceId device, double atSeconds, double forSeconds);

  // Low-level master operations on the segments the adapter reaches now, for adapter
  // front ends (the DS2480B model) and tests. Each charges its bus time.
  enum class ResetResult { Presence, NoPresence, Short };
  ResetResult BusReset();
  int TouchBit(int bit);                       // writes 1 (a read slot) or 0; returns the bit sampled
  std::uint8_t TouchByte(std::uint8_t byte);   // eight slots, LSB first
  // Strong pull-up on or off (a parasite conversion needs it while it runs).
  void SetStrongPullup(bool on);

  Faults& faults();
  Transcript& transcript();
  void SetBusTiming(BusTiming timing);
  // Total simulated bus time spent so far, in seconds.
  double BusTimeSeconds() const;
  kelvix::Clock& clock();

  struct Impl;
  Impl& impl();

 private:
  std::unique_ptr<Impl> impl_;
};

// The twelve adapter calls answered over a simulated network.
class SimAdapter : public kelvix::Adapter {
 public:
  explicit SimAdapter(Network& network);
  std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) override;
  std::int32_t TMExtendedStartSession(std::int16_t portNum, std::int16_t portType, void* reserved) override;
  std::int16_t TMSetup(std::int32_t handle) override;
  std::int16_t TMFirst(std::int32_t handle, std::uint8_t* stateBuffer) override;
  std::int16_t TMNext(std::int32_t handle, std::uint8_t* stateBuffer) override;
  std::int16_t TMFamilySearchSetup(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t family) override;
  std::int16_t TMRom(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t* rom) override;
  std::int16_t TMTouchByte(std::int32_t handle, std::int16_t byte) override;
  std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) override;
  std::int16_t TMOneWireLevel(std::int32_t handle, std::int16_t operation, std::int16_t levelMode,
                              std::int16_t primed) override;
  std::int16_t TMEndSession(std::int32_t handle) override;

  // Alarm Search (0xEC) with the same state and results as TMFirst / TMNext.
  std::int16_t TMFirstAlarm(std::int32_t handle, std::uint8_t* stateBuffer);
  std::int16_t TMNextAlarm(std::int32_t handle, std::uint8_t* stateBuffer);

 private:
  bool Open(std::int32_t handle) const;
  std::int16_t Search(std::int32_t handle, std::uint8_t* stateBuffer, bool first, std::uint8_t command);

  Network& network_;
  std::int32_t nextHandle_ = 1;
  std::vector<std::int32_t> sessions_;
};

// The built-in demo network: two couplers with devices on both branches of one, all four
// families, a parasite thermometer, readings that change over time.
std::unique_ptr<Network> MakeDemoNetwork(kelvix::Clock& clock);
// A network description file (JSON). Throws NetworkError with "FILE:LINE: problem".
std::unique_ptr<Network> LoadNetworkFile(const std::string& path, kelvix::Clock& clock);

}  // namespace sim
