#pragma once
// Inside the simulated network: the device records, the segments and the slot engine of
// the wired-AND bus. Device models (sim/devices/) and the adapter front end build on this;
// nothing outside sim/ includes it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Network.h"

namespace sim {

enum class Model : std::uint8_t { DS18B20, DS18S20, DS2438, DS2409, Generic };

// Where a device stands in the 1-Wire protocol since the last reset it heard.
enum class Phase : std::uint8_t {
  Idle,        // deselected or not yet reset: ignores every slot until the next reset
  RomCommand,  // presence given, receiving the ROM command byte
  MatchRom,    // comparing the 64 bits the master sends with its own ROM
  SearchRom,   // taking part in Search ROM / Alarm Search triplets
  Function,    // selected: receiving a function command or its argument bytes
  Transmit,    // sending the bytes in tx, LSB first
  Status,      // answering every read slot with a status bit (busy, power supply)
};

// Thermometer state shared by the DS18B20 and the DS18S20.
struct Thermo {
  std::array<std::uint8_t, 8> pad{};  // scratchpad bytes 0..7; byte 8 is the CRC of these
  std::uint8_t eeTh = 0x4B, eeTl = 0x46, eeConfig = 0x7F;  // EEPROM
  Ds18b20Kind kind = Ds18b20Kind::Genuine;  // DS18B20 only
  bool converting = false;
  double convEnd = 0.0;
  double convTimeOverride = 0.0;  // > 0: used instead of the datasheet maximum
  bool stuck = false;
  bool alarm = false;
  bool copying = false;  // Copy Scratchpad in progress (EEPROM write)
  double copyEnd = 0.0;
  std::uint8_t copyTh = 0, copyTl = 0, copyConfig = 0;
};

// DS2438 state: memory pages (page 0 holds the live registers), their scratchpads, EEPROM.
struct Battery {
  std::array<std::array<std::uint8_t, 8>, 8> pad{};
  std::array<std::array<std::uint8_t, 8>, 8> mem{};
  std::uint8_t config = 0x0F;     // live IAD, CA, EE, AD bits
  std::uint8_t eeConfig = 0x0F;   // the same bits in EEPROM
  bool tBusy = false, vBusy = false;
  double tEnd = 0.0, vEnd = 0.0;
  bool vFromVdd = true;           // the AD bit when Convert V began
  double convTime = 0.010;
  double nvbEnd = -1.0;           // end of the last EEPROM copy
  double iadSince = 0.0;          // when the current A/D was last switched on
  double etmBase = 0.0;           // elapsed time meter: value at etmSetAt
  double etmSetAt = 0.0;
  double vdd = 5.0, vad = 0.0;
  std::int16_t currentRaw = 0;
};

// DS2409 state.
struct Coupler {
  SegmentId main = -1, aux = -1;
  bool mainOn = false, auxOn = false;
  bool mainEvent = false, auxEvent = false;
  std::uint8_t control = 0;       // bits 5..7 of the last accepted control byte
  bool discharging = false;
  double dischargeStart = 0.0;
  int connectAfterTx = 0;         // 1 Main, 2 Aux: the branch to switch on once confirmed
};

struct Device {
  Model model = Model::Generic;
  Rom rom{};
  SegmentId segment = 0;
  Power power = Power::External;
  bool plugged = true;

  // Link layer.
  Phase phase = Phase::Idle;
  std::uint8_t bitPos = 0;      // bit within the byte being received, or ROM bit
  std::uint8_t rxByte = 0;
  std::uint8_t searchStep = 0;  // 0 bit, 1 complement, 2 master's direction
  std::uint8_t cmd = 0;         // function command in progress; 0 = waiting for one
  bool haveCmd = false;
  std::uint8_t argCount = 0;    // argument bytes received for cmd
  std::uint8_t arg0 = 0;        // first argument (page number)
  std::array<std::uint8_t, 12> tx{};
  std::uint8_t txLen = 0;       // bytes in tx
  std::uint8_t txBit = 0;       // next bit to send, counted over the whole of tx
  Phase afterTx = Phase::Idle;

  // Measurement.
  double temperature = 20.0;
  Profile profile;
  bool hasProfile = false;

  Thermo thermo;
  Battery battery;
  Coupler coupler;
};

struct Segment {
  DeviceId coupler = -1;  // -1: the adapter's line
  bool aux = false;
};

// A small deterministic generator (splitmix64) so that a seed gives the same run.
struct Rng {
  std::uint64_t state = 1;
  std::uint64_t Next();
  double Uniform();  // [0, 1)
};

struct Network::Impl {
  explicit Impl(kelvix::Clock& c);

  kelvix::Clock& clock;
  kelvix::LocalTime epoch;        // the clock when the network was made
  int callDepth = 0;
  double callBase = 0.0;          // seconds since epoch when the outermost call began
  double pending = 0.0;           // bus time spent in this call, not yet slept
  double busTime = 0.0;
  BusTiming timing = BusTiming::Ds2480b9600;
  bool chargeSlots = true;        // false while a search pass charges its own time
  bool quiet = false;             // no per-slot transcript (search passes)

  std::vector<Device> devices;
  std::vector<Segment> segments;
  std::vector<DeviceId> reachable, active;
  std::vector<DeviceId> brownouts;  // thermometers that fail without the strong pull-up
  bool reachDirty = true;
  bool strongPullup = false, primedAfterByte = false, primedAfterBit = false;

  // Scheduled outages of single devices, in seconds since the network was made.
  struct Outage {
    DeviceId device;
    double from, to;
  };
  std::vector<Outage> outages;
  std::vector<DeviceId> outBySchedule;

  Faults faults;
  Transcript transcript;
  Rng rng;
  std::uint64_t rngSeed = 0;
  std::vector<DeviceId> answered;  // devices that pulled the line low in the current byte

  // Seconds since the network was made, including bus time spent in the current call.
  double Now() const;
  // Local seconds since midnight at Now().
  double TimeOfDay() const;
  void Charge(double seconds);
  void Log(std::string line);
  double Random();  // uniform [0,1) from the fault seed

  // Reachability: devices on segments whose every coupler branch on the path is on.
  bool SegmentReachable(SegmentId s) const;
  void Refresh();
  // A reset on the line; true when some device answered with presence.
  bool Reset();
  // Resets the devices behind one segment (a coupler's smart-on); true on presence.
  bool ResetSegment(SegmentId s);
  // One time slot: master writes bit (1 = release, a read slot); returns the line level.
  int Slot(int masterBit);
  std::uint8_t Byte(std::uint8_t out);
  void SetPullup(bool on);
  // Ends operations of browned-out parasite devices that lack the strong pull-up.
  void CheckPower();
  void PowerOn(Device& d);
  // A device taken off the bus, and put back (powering on, latching coupler activity).
  void Unplug(Device& d);
  void Plug(Device& d);
  // Unplugs and plugs the devices whose outages began or ended by now.
  void ApplyOutages();
};

// RAII: charges the bus time of a public operation on the clock once it ends.
class CallScope {
 public:
  explicit CallScope(Network::Impl& impl);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Network::Impl& impl_;
};

// ROM layer (RomLayer.cpp).
int RomDrive(Network::Impl& net, Device& d);
void RomSample(Network::Impl& net, Device& d, int line);
void StartTransmit(Device& d, const std::uint8_t* bytes, int count, Phase after);
std::string HexByte(std::uint8_t b);

// Device models, one file each; dispatch by model in RomLayer.cpp.
void Ds18b20PowerOn(Device& d);
// The EEPROM a DS18B20 of its kind comes with (alarm bytes, configuration).
void Ds18b20FactoryEeprom(Device& d);
void Ds18b20Byte(Network::Impl& net, Device& d, std::uint8_t byte);

void Ds18s20PowerOn(Device& d);
void Ds18s20Byte(Network::Impl& net, Device& d, std::uint8_t byte);

// Shared by both thermometers (Thermometer.cpp); Store puts a finished conversion in place.
void Ds18b20Store(Device& d, double celsius);
void Ds18s20Store(Device& d, double celsius);
void ThermoUpdate(Network::Impl& net, Device& d);
// What a read slot answers after Convert T (busy 0, done 1) or Read Power Supply.
int ThermoStatus(Network::Impl& net, Device& d);
// The scratchpad as Read Scratchpad sends it: eight bytes and their CRC.
std::vector<std::uint8_t> ThermoImage(Network::Impl& net, Device& d);
void ThermoStartConversion(Network::Impl& net, Device& d, double seconds);
void ThermoStartCopy(Network::Impl& net, Device& d);
void ThermoBrownout(Device& d);
double MeasuredTemperature(Network::Impl& net, Device& d, double atSeconds);
bool ThermoNeedsPower(const Device& d);

void Ds2438PowerOn(Network::Impl& net, Device& d);
void Ds2438Update(Network::Impl& net, Device& d);
void Ds2438Byte(Network::Impl& net, Device& d, std::uint8_t byte);
int Ds2438Status(Network::Impl& net, Device& d);
std::vector<std::uint8_t> Ds2438Image(Network::Impl& net, Device& d);

void Ds2409PowerOn(Network::Impl& net, Device& d);
void Ds2409Byte(Network::Impl& net, Device& d, std::uint8_t byte);
void Ds2409TxDone(Network::Impl& net, Device& d);
void Ds2409PowerCycleBehind(Network::Impl& net, Device& d);

}  // namespace sim
