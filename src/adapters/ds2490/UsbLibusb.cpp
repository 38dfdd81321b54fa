// The DS2490 over libusb-1.0: finding it, taking it from the kernel's ds2490 driver for as
// long as Kelvix holds it, and the four kinds of transfer.
#include <libusb-1.0/libusb.h>

#include <cstdio>
#include <string>

#include "adapters/ds2490/UsbTransport.h"

namespace kelvix {

namespace {

// The vendor and product IDs a device's descriptor must carry for both the listing and the opening
// to treat it as a DS2490.
constexpr std::uint16_t kVendor = 0x04FA, kProduct = 0x2490;
constexpr int kInterface = 0, kConfiguration = 1, kAltSetting = 3;  // EP1 polled every 1 ms
// USB endpoint addresses: bit 7 set marks an IN endpoint, so these are EP1 IN (interrupt, state),
// EP2 OUT and EP3 IN (bulk).
constexpr unsigned char kEpState = 0x81, kEpOut = 0x02, kEpIn = 0x83;
// Every transfer the program makes is a millisecond's work for the chip (its FIFOs take
// 128 bytes; the program reads only what waits); a hung adapter must not hold a stop, so
// a transfer gives up after a fraction of a second.
constexpr unsigned kTimeoutMs = 300, kStateTimeoutMs = 50;

// Formats a device's place as "BUS-ADDRESS": bus 1, address 4 gives "1-4". The listing prints it
// and the opener compares against it, so both go through this one function.
std::string Where(libusb_device* device) {
  return std::to_string(libusb_get_bus_number(device)) + "-" + std::to_string(libusb_get_device_address(device));
}

// Converts a libusb result to the UsbError scale. Non-negative results pass through, the three
// named failures get their own codes, and any other negative (an overflow, say) becomes kUsbIo.
int Mapped(int r) {
  switch (r) {
    case LIBUSB_ERROR_NO_DEVICE: return kUsbGone;
    case LIBUSB_ERROR_TIMEOUT: return kUsbTimeout;
    case LIBUSB_ERROR_PIPE: return kUsbStall;
    default: return r < 0 ? kUsbIo : r;
  }
}

// Owns both the libusb context and the open handle for its lifetime; copying is deleted so that no
// second object releases them again.
class LibusbDs2490 : public UsbTransport {
 public:
  LibusbDs2490(libusb_context* context, libusb_device_handle* handle, bool reattach)
      : context_(context), handle_(handle), reattach_(reattach) {}
  // Teardown runs in reverse of opening: the interface is released before the kernel driver may
  // reattach to it, and the handle is closed before the context that made it ends.
  ~LibusbDs2490() override {
    libusb_release_interface(handle_, kInterface);
    // Give the adapter back to the kernel's driver if it had it.
    if (reattach_) libusb_attach_kernel_driver(handle_, kInterface);
    libusb_close(handle_);
    libusb_exit(context_);
  }
  LibusbDs2490(const LibusbDs2490&) = delete;
  LibusbDs2490& operator=(const LibusbDs2490&) = delete;

  int ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override {
    return Mapped(libusb_control_transfer(handle_, 0x40, request, value, index, nullptr, 0, kTimeoutMs));
  }
  int BulkOut(const std::uint8_t* data, int count) override {
    int done = 0;
    const int r = libusb_bulk_transfer(handle_, kEpOut, const_cast<unsigned char*>(data), count, &done, kTimeoutMs);
    // On success the count actually moved is returned, which can be less than count.
    return r < 0 ? Mapped(r) : done;
  }
  int BulkIn(std::uint8_t* data, int count) override {
    int done = 0;
    const int r = libusb_bulk_transfer(handle_, kEpIn, data, count, &done, kTimeoutMs);
    return r < 0 ? Mapped(r) : done;
  }
  int InterruptIn(std::uint8_t* data, int capacity) override {
    int done = 0;
    const int r = libusb_interrupt_transfer(handle_, kEpState, data, capacity, &done, kStateTimeoutMs);
    return r < 0 ? Mapped(r) : done;
  }

 private:
  libusb_context* context_;
  libusb_device_handle* handle_;
  bool reattach_;
};

}  // namespace

// Lists each device with the DS2490's IDs, even one that cannot be opened. Each is opened only to
// learn its state and is closed again at once. When libusb fails to start, the list is empty.
std::vector<UsbFound> ListLibusbDs2490() {
  std::vector<UsbFound> found;
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return found;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != kVendor || d.idProduct != kProduct) continue;
    UsbFound f;
    f.where = Where(list[i]);
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(list[i], &handle);
    // Only the first condition that holds is recorded; an openable device not held by the kernel
    // keeps an empty state.
    if (r == LIBUSB_ERROR_ACCESS) f.state = "no permission (see the udev rule in docs/adapters.md)";
    else if (r != 0) f.state = libusb_error_name(r);
    else if (libusb_kernel_driver_active(handle, kInterface) == 1) f.state = "held by the kernel's ds2490 driver (Kelvix takes it over)";
    if (handle) libusb_close(handle);
    found.push_back(f);
  }
  // A negative count means no list was made, so there is nothing to free; the 1 also drops the
  // list's reference on each device.
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(context);
  return found;
}

// An empty where takes the first match in libusb's device order. Each later step runs only while r
// is still 0, so the first failure decides the error reported.
std::unique_ptr<UsbTransport> OpenLibusbDs2490(const std::string& where, UsbOpenError& error, std::string& message) {
  error = UsbOpenError::Other;
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) {
    message = Ds2490OpenMessage(where, error, "libusb cannot start");
    return nullptr;
  }
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  libusb_device* chosen = nullptr;
  for (ssize_t i = 0; i < n && !chosen; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != kVendor || d.idProduct != kProduct) continue;
    if (where.empty() || Where(list[i]) == where) chosen = list[i];
  }
  // Taken before the list is freed, since Where reads the listed device; without a match, the
  // requested text names it in the message.
  const std::string chosenWhere = chosen ? Where(chosen) : where;
  libusb_device_handle* handle = nullptr;
  int r = chosen ? libusb_open(chosen, &handle) : LIBUSB_ERROR_NOT_FOUND;
  // The list can go now, because an open handle keeps its own reference to its device.
  if (n >= 0) libusb_free_device_list(list, 1);
  bool reattach = false;
  if (r == 0 && libusb_kernel_driver_active(handle, kInterface) == 1) {
    r = libusb_detach_kernel_driver(handle, kInterface);
    // Reattachment is owed only if the detach succeeded; a failed detach leaves r non-zero and
    // ends the opening.
    reattach = r == 0;
  }
  if (r == 0) {
    int config = 0;
    // The configuration is set only when it differs; when it cannot be read, the current one is
    // kept.
    if (libusb_get_configuration(handle, &config) == 0 && config != kConfiguration)
      r = libusb_set_configuration(handle, kConfiguration);
  }
  if (r == 0) r = libusb_claim_interface(handle, kInterface);
  if (r == 0) r = libusb_set_interface_alt_setting(handle, kInterface, kAltSetting);
  if (r == 0) {
    // The results are ignored; this clears any endpoint left stalled before the first transfer.
    libusb_clear_halt(handle, kEpState);
    libusb_clear_halt(handle, kEpOut);
    libusb_clear_halt(handle, kEpIn);
    error = UsbOpenError::None;
    return std::make_unique<LibusbDs2490>(context, handle, reattach);
  }
  // For example, a device that vanished between listing and opening gives NO_DEVICE and reads as
  // NotFound; an interface another process has claimed gives BUSY.
  switch (r) {
    case LIBUSB_ERROR_NOT_FOUND: case LIBUSB_ERROR_NO_DEVICE: error = UsbOpenError::NotFound; break;
    case LIBUSB_ERROR_ACCESS: error = UsbOpenError::Access; break;
    case LIBUSB_ERROR_BUSY: error = UsbOpenError::Busy; break;
    default: error = UsbOpenError::Other; break;
  }
  message = Ds2490OpenMessage(chosenWhere, error, libusb_error_name(r));
  // Undoes what succeeded: the kernel driver goes back only if this call detached it. The context
  // is ended here because no transport owns it.
  if (handle) {
    if (reattach) libusb_attach_kernel_driver(handle, kInterface);
    libusb_close(handle);
  }
  libusb_exit(context);
  return nullptr;
}

}  // namespace kelvix
