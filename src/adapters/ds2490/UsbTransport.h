#pragma once
// The USB edge of the DS2490 adapter: the four kinds of transfer the chip is driven by.
// The program puts libusb-1.0 behind it (UsbLibusb.cpp); tests put a model of the chip.
// Results: >= 0 success (bytes moved for the data transfers), negative a UsbError.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvix {

enum UsbError : int {
  kUsbIo = -1,        // the transfer failed
  kUsbGone = -4,      // the device is no longer there (unplugged)
  kUsbTimeout = -7,   // nothing within the deadline
  kUsbStall = -9,     // the device refused the request
};

class UsbTransport {
 public:
  virtual ~UsbTransport() = default;
  // A vendor request to the device on endpoint 0 without a data stage (bmRequestType 0x40).
  virtual int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) = 0;
  // Bulk data to the device's EP2 and from its EP3.
  virtual int BulkOut(const std::uint8_t* data, int count) = 0;
  virtual int BulkIn(std::uint8_t* data, int count) = 0;
  // One packet from the interrupt endpoint EP1 (state registers and result bytes).
  virtual int InterruptIn(std::uint8_t* data, int capacity) = 0;
};

// Why a device could not be opened.
enum class UsbOpenError { None, NotFound, Access, Busy, Other };

// Opens the DS2490 at the given place ("" = the first one found, else "BUS-ADDRESS").
// On failure returns nullptr, sets error and a one-line message naming the fix.
using UsbOpener = std::function<std::unique_ptr<UsbTransport>(const std::string& where, UsbOpenError& error,
                                                              std::string& message)>;

// The message for a device that cannot be opened, naming the fix.
std::string Ds2490OpenMessage(const std::string& where, UsbOpenError error, const std::string& detail = {});

// A DS2490 found on the USB, for `kelvix --adapters`.
struct UsbFound {
  std::string where;  // "BUS-ADDRESS", the text after ds2490:
  std::string state;  // "", or why it cannot be used now
};

// The libusb-1.0 implementation (UsbLibusb.cpp).
std::unique_ptr<UsbTransport> OpenLibusbDs2490(const std::string& where, UsbOpenError& error, std::string& message);
std::vector<UsbFound> ListLibusbDs2490();

}  // namespace kelvix
