#pragma once
// The USB and kernel adapters on the command line (--adapter ds2490[:BUS-ADDRESS],
// --adapter w1[:MASTER-ID]) and kelvix --adapters, which lists what this machine has.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "adapters/Adapter.h"
#include "adapters/w1/NetlinkChannel.h"
#include "adapters/ds2490/UsbTransport.h"

namespace kelvix {

// "ds2490" or "ds2490:BUS-ADDRESS": the place after the colon ("" = the first found).
// Throws std::runtime_error with a message for the operator on a malformed place.
std::string Ds2490Place(const std::string& name);
// "w1" or "w1:MASTER-ID": the master's number (0 = the first listed). Throws likewise.
std::uint32_t W1MasterId(const std::string& name);

// The adapters made for those names, reporting their problems on standard error.
std::unique_ptr<Adapter> MakeUsbOrKernelAdapter(const std::string& name);

// One adapter found: the --adapter text that selects it and what it is.
struct FoundAdapter {
  std::string text, what;
};

// Where --adapters looks; replaceable so that tests can put models there.
struct AdapterSources {
  std::vector<std::string> serialPorts;                          // candidates to probe as DS2480B
  std::function<std::vector<UsbFound>()> usb = ListLibusbDs2490;  // DS2490s on the USB
  NetlinkOpener kernel = OpenW1Socket;                            // the kernel's w1 interface
  std::string sysfsW1 = "/sys/bus/w1/devices";                    // the masters' driver names
};

// The serial devices worth probing: /dev/serial/by-id links, else ttyUSB*, ttyACM*.
std::vector<std::string> SerialPortCandidates();

// Probes every source; notes collects what could not be looked at (and why).
std::vector<FoundAdapter> FindAdapters(const AdapterSources& sources, std::vector<std::string>& notes);

// kelvix --adapters: the list, one adapter a line, then the notes. Returns the exit status.
int ListAdapters(std::ostream& out, std::ostream& err, const AdapterSources& sources);
int RunListAdapters();

}  // namespace kelvix
