// The twelve adapter calls answered over the simulated network, as a DS2480B-class adapter
// behind the vendor driver answers them: sessions, setup, the AN187 search with its state in
// the caller's state buffer, byte and block transfers, the strong pull-up and the CRC.
#include <algorithm>

#include "sim/Bus.h"

namespace sim {

namespace {

// Driver result codes.
constexpr std::int16_t kNoSuchFunction = -3;    // BNO_SUCH_FUNCTION
constexpr std::int16_t kReadWriteError = -4;    // TERROR_READ_WRITE
constexpr std::int16_t kNoDevice = -7;          // TNO_DEVICE: no presence on the reset
constexpr std::int16_t kBlockTooBig = -8;       // TBLOCK_TOO_BIG
constexpr std::int16_t kComFailure = -12;       // BCOM_FAILURE
constexpr std::int16_t kSearchFailed = -1;      // the pass broke off or gave a bad ROM
constexpr std::int32_t kInvalidSession = -200;  // XINVALID_SESSION
constexpr std::int32_t kNoDriver = -201;        // XNO_BASDRV_FOUND
constexpr std::int16_t kMaxBlock = 1023;

constexpr std::uint8_t kSearchRom = 0xF0;
constexpr std::uint8_t kAlarmSearch = 0xEC;

// Where the search state lives in the caller's state buffer.
constexpr int kRomNo = 0;             // ROM_NO[8], family code first
constexpr int kLastDiscrepancy = 8;
constexpr int kLastFamilyDiscrepancy = 9;
constexpr int kLastDeviceFlag = 10;

// The DS2480B search accelerator: 16 data bytes and five mode/command bytes a pass.
constexpr double kAcceleratorSeconds = 21 * 10.0 / 9600.0;
constexpr double kStandardTripletsSeconds = 192 * 70e-6;

void ForgetSearch(std::uint8_t* st) {
  st[kLastDiscrepancy] = 0;
  st[kLastFamilyDiscrepancy] = 0;
  st[kLastDeviceFlag] = 0;
}

int RomNoBit(const std::uint8_t* st, int n) { return (st[kRomNo + (n - 1) / 8] >> ((n - 1) % 8)) & 1; }

void SetRomNoBit(std::uint8_t* st, int n, int bit) {
  const auto mask = static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  std::uint8_t& b = st[kRomNo + (n - 1) / 8];
  b = static_cast<std::uint8_t>(bit ? (b | mask) : (b & ~mask));
}

}  // namespace

SimAdapter::SimAdapter(Network& network) : network_(network) {}

bool SimAdapter::Open(std::int32_t handle) const {
  return std::find(sessions_.begin(), sessions_.end(), handle) != sessions_.end();
}

std::int16_t SimAdapter::TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) {
  portNum = 1;
  portType = 5;  // DS9097U: a DS2480B on a serial port
  return 1;
}

std::int32_t SimAdapter::TMExtendedStartSession(std::int16_t, std::int16_t, void*) {
  if (network_.faults().adapterAbsent) return kNoDriver;
  const std::int32_t handle = nextHandle_++;
  if (nextHandle_ <= 0) nextHandle_ = 1;
  sessions_.push_back(handle);
  return handle;
}

std::int16_t SimAdapter::TMSetup(std::int32_t handle) {
  if (!Open(handle)) return static_cast<std::int16_t>(kInvalidSession);
  if (network_.faults().adapterAbsent || network_.faults().setupFails) return 0;
  return 1;
}

// One pass of the AN187 search over the bus, the state kept in the state buffer.
std::int16_t SimAdapter::Search(std::int32_t handle, std::uint8_t* st, bool first, std::uint8_t command) {
  if (!Open(handle)) return static_cast<std::int16_t>(kInvalidSession);
  if (network_.faults().adapterAbsent) return kComFailure;
  if (st == nullptr) return kReadWriteError;
  Network::Impl& net = network_.impl();
  CallScope scope(net);
  if (first) ForgetSearch(st);
  if (st[kLastDeviceFlag]) {  // the previous pass found the last device: start over next time
    ForgetSearch(st);
    return 0;
  }
  if (!net.Reset()) {
    ForgetSearch(st);
    return 0;
  }
  net.quiet = true;
  net.Byte(command);
  const int lastDiscrepancy = st[kLastDiscrepancy];
  int lastZero = 0;
  int lastFamilyZero = st[kLastFamilyDiscrepancy];
  std::int16_t result = 1;
  for (int n = 1; n <= 64; ++n) {
    const int idBit = net.Slot(1);
    const int cmpBit = net.Slot(1);
    if (idBit && cmpBit) {  // nobody is taking part any more
      result = (n == 1 && command == kAlarmSearch) ? 0 : kSearchFailed;
      break;
    }
    int direction = idBit;
    if (idBit == cmpBit) {  // both values present: the discrepancy rule decides
      direction = n < lastDiscrepancy ? RomNoBit(st, n) : (n == lastDiscrepancy ? 1 : 0);
      if (direction == 0) {
        lastZero = n;
        if (n <= 8) lastFamilyZero = n;
      }
    }
    SetRomNoBit(st, n, direction);
    net.Slot(direction);
  }
  net.quiet = false;
  net.Charge(net.timing == BusTiming::Ds2480b9600 ? kAcceleratorSeconds : kStandardTripletsSeconds);
  if (result == 1) {
    std::uint8_t crc = 0;
    for (int i = 0; i < 8; ++i) crc = kelvix::Crc8Byte(crc, st[kRomNo + i]);
    if (crc != 0 || st[kRomNo] == 0) result = kSearchFailed;  // corrupted, or a shorted line
  }
  if (result != 1) {
    net.Log(result == 0 ? "search none" : "search failed");
    ForgetSearch(st);
    return result;
  }
  st[kLastDiscrepancy] = static_cast<std::uint8_t>(lastZero);
  st[kLastFamilyDiscrepancy] = static_cast<std::uint8_t>(lastFamilyZero);
  st[kLastDeviceFlag] = lastZero == 0 ? 1 : 0;
  Rom rom{};
  std::copy(st + kRomNo, st + kRomNo + 8, rom.begin());
  net.Log("search " + RomText(rom));
  return 1;
}

std::int16_t SimAdapter::TMFirst(std::int32_t handle, std::uint8_t* st) { return Search(handle, st, true, kSearchRom); }
std::int16_t SimAdapter::TMNext(std::int32_t handle, std::uint8_t* st) { return Search(handle, st, false, kSearchRom); }
std::int16_t SimAdapter::TMFirstAlarm(std::int32_t handle, std::uint8_t* st) {
  return Search(handle, st, true, kAlarmSearch);
}
std::int16_t SimAdapter::TMNextAlarm(std::int32_t handle, std::uint8_t* st) {
  return Search(handle, st, false, kAlarmSearch);
}

std::int16_t SimAdapter::TMFamilySearchSetup(std::int32_t handle, std::uint8_t* st, std::int16_t family) {
  if (!Open(handle)) return static_cast<std::int16_t>(kInvalidSession);
  if (st == nullptr) return kReadWriteError;
  // The next pass heads for the lowest ROM of the family: ROM_NO = family, zeros.
  st[kRomNo] = static_cast<std::uint8_t>(family & 0xFF);
  for (int i = 1; i < 8; ++i) st[kRomNo + i] = 0;
  st[kLastDiscrepancy] = 64;
  st[kLastFamilyDiscrepancy] = 0;
  st[kLastDeviceFlag] = 0;
  return 1;
}

std::int16_t SimAdapter::TMRom(std::int32_t handle, std::uint8_t* st, std::int16_t* rom) {
  if (!Open(handle)) return static_cast<std::int16_t>(kInvalidSession);
  if (st == nullptr || rom == nullptr) return kReadWriteError;
  if (rom[0] == 0) {
    for (int i = 0; i < 8; ++i) rom[i] = st[kRomNo + i];
  } else {
    for (int i = 0; i < 8; ++i) st[kRomNo + i] = static_cast<std::uint8_t>(rom[i] & 0xFF);
  }
  return 1;
}

std::int16_t SimAdapter::TMTouchByte(std::int32_t handle, std::int16_t byte) {
  if (!Open(handle)) return static_cast<std::int16_t>(kInvalidSession);
  if (network_.faults().adapterAbsent) return kComFailure;
  return network_.TouchByte(static_cast<std::uint8_t>(byte & 0xFF));
}

std::int16_t SimAdapter::TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) {
  if (!Open(handle)) return static_cast<std::int16_t>(kInvalidSession);
  Network::Impl& net = network_.impl();
  if (net.faults.adapterAbsent) return kComFailure;
  if (count < 0 || (count > 0 && buffer == nullptr)) return kReadWriteError;
  if (count > kMaxBlock) return kBlockTooBig;
  CallScope scope(net);
  if (!net.Reset()) return kNoDevice;
  int transfer = count;
  if (count > 0 && net.faults.blockCutRate > 0.0 && net.Random() < net.faults.blockCutRate) {
    transfer = std::min(count - 1, static_cast<int>(net.Random() * count));
    net.Log("cut after " + std::to_string(transfer));
  }
  for (int i = 0; i < transfer; ++i) buffer[i] = net.Byte(buffer[i]);
  return static_cast<std::int16_t>(transfer);
}

std::int16_t SimAdapter::TMOneWireLevel(std::int32_t handle, std::int16_t operation, std::int16_t levelMode,
                                        std::int16_t primed) {
  if (!Open(handle)) return static_cast<std::int16_t>(kInvalidSession);
  Network::Impl& net = network_.impl();
  if (net.faults.adapterAbsent) return kComFailure;
  CallScope scope(net);
  // Old code passes 1 as "set"; a call that names a level or a priming is a set either way.
  const bool set = operation == kelvix::kLevelSet || levelMode != 0 || primed != 0;
  if (!set) return net.strongPullup ? 1 : 0;
  if (levelMode == kelvix::kLevelNormal) {
    if (!net.strongPullup) net.Log("level normal");
    net.SetPullup(false);
    return 0;
  }
  if (levelMode != kelvix::kLevelStrongPullup) return kNoSuchFunction;  // no break, no 12 V
  if (primed == kelvix::kPrimeAfterByte) {
    net.primedAfterByte = true;
    net.Log("level strong-after-byte");
  } else if (primed == 1) {
    net.primedAfterBit = true;
    net.Log("level strong-after-bit");
  } else {
    net.SetPullup(true);
  }
  return 1;
}

std::int16_t SimAdapter::TMEndSession(std::int32_t handle) {
  const auto it = std::find(sessions_.begin(), sessions_.end(), handle);
  if (it == sessions_.end()) return 0;
  sessions_.erase(it);
  return 1;
}

}  // namespace sim
