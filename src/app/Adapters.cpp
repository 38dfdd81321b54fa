/*
 * Turns adapter names such as ds2490:1-4 and w1:1 into adapters, and finds and prints the adapters
 * present. FindAdapters probes each serial port with a short DS2480B session. It lists USB DS2490s
 * through sources.usb, and asks the channel from sources.kernel for its masters, naming each by
 * the sysfs device it sits on. Problems met along the way become notes. ListAdapters prints the
 * results as an aligned table and the notes on the error stream; RunListAdapters supplies the
 * serial ports from SerialPortCandidates.
 */
#include "app/Adapters.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <stdexcept>

#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2490/Ds2490Adapter.h"
#include "adapters/w1/W1Adapter.h"

namespace kelvix {

namespace {

// True for one to maxLength decimal digits; an empty string fails.
bool AllDigits(const std::string& s, std::size_t maxLength) {
  return !s.empty() && s.size() <= maxLength && s.find_first_not_of("0123456789") == std::string::npos;
}

void ToStderr(const std::string& problem) { std::fprintf(stderr, "kelvix: %s\n", problem.c_str()); }

}  // namespace

// Bare "ds2490" gives "", meaning the first device found. Otherwise the text after ':' must be 1-3
// digits, a dash, then 1-3 digits: "ds2490:1-4" gives "1-4", while "ds2490:1-" throws.
std::string Ds2490Place(const std::string& name) {
  if (name == "ds2490") return {};
  const std::string place = name.substr(name.find(':') + 1);
  const auto dash = place.find('-');
  if (dash == std::string::npos || !AllDigits(place.substr(0, dash), 3) || !AllDigits(place.substr(dash + 1), 3))
    throw std::runtime_error("ds2490: the place is BUS-ADDRESS as kelvix --adapters prints it, as in ds2490:1-4, not \"" +
                             place + "\"");
  return place;
}

std::uint32_t W1MasterId(const std::string& name) {
  if (name == "w1") return 0;
  const std::string id = name.substr(name.find(':') + 1);
  // At most nine digits keep the value below 1,000,000,000, inside uint32. Zero is refused because
  // the bare "w1" already means the first master.
  if (!AllDigits(id, 9) || std::stoul(id) == 0)
    throw std::runtime_error("w1: the master is the number N of w1_bus_masterN, as in w1:1, not \"" + id + "\"");
  return static_cast<std::uint32_t>(std::stoul(id));
}

std::unique_ptr<Adapter> MakeUsbOrKernelAdapter(const std::string& name) {
  // rfind at position 0 only tests whether the name starts with the prefix.
  if (name == "ds2490" || name.rfind("ds2490:", 0) == 0) {
    Ds2490Options options;
    options.where = Ds2490Place(name);
    options.report = ToStderr;
    return std::make_unique<Ds2490Adapter>(options, OpenLibusbDs2490);
  }
  if (name == "w1" || name.rfind("w1:", 0) == 0) {
    W1Options options;
    options.master = W1MasterId(name);
    options.report = ToStderr;
    return std::make_unique<W1Adapter>(options, OpenW1Socket);
  }
  // A name that neither prefix matches gets nullptr.
  return nullptr;
}

std::vector<std::string> SerialPortCandidates() {
  std::vector<std::string> ports;
  std::set<std::string> seen;
  std::error_code ec;
  // Stable names first; the same device under its kernel name is not probed twice.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/serial/by-id", ec)) {
    const auto target = std::filesystem::canonical(entry.path(), ec);
    // Each by-id link is followed to its device, and a second link to the same device is skipped.
    if (ec || !seen.insert(target.string()).second) continue;
    ports.push_back(entry.path().string());
  }
  ec.clear();
  std::vector<std::string> plain;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) plain.push_back(entry.path().string());
  }
  std::sort(plain.begin(), plain.end());
  // A /dev name already reached through a by-id link matches its resolved path in seen and is left
  // out.
  for (const auto& p : plain)
    if (seen.insert(p).second) ports.push_back(p);
  return ports;
}

std::vector<FoundAdapter> FindAdapters(const AdapterSources& sources, std::vector<std::string>& notes) {
  std::vector<FoundAdapter> found;
  for (const std::string& port : sources.serialPorts) {
    // A short look: set-up answers within a fraction of a second when a DS2480B is there.
    Ds2480bOptions options;
    options.path = port;
    options.replyTimeoutSeconds = 0.2;
    std::string problem;
    // Only the last problem reported during the probe is kept.
    options.report = [&problem](const std::string& p) { problem = p; };
    Ds2480bAdapter adapter(options);
    std::int16_t portNum = 0, portType = 0;
    adapter.TMReadDefaultPort(portNum, portType);
    const std::int32_t handle = adapter.TMExtendedStartSession(portNum, portType, nullptr);
    const std::int16_t setup = handle > 0 ? adapter.TMSetup(handle) : 0;
    if (handle > 0) adapter.TMEndSession(handle);
    // A shorted line still counts as a found DS2480B. A port whose session could not start gives
    // its problem as a note, while one that opened but failed set-up is dropped without a note.
    if (setup == 1 || setup == kSetupShorted)
      found.push_back({"ds2480b:" + port, std::string("DS2480B serial adapter") +
                                              (setup == kSetupShorted ? " (its 1-Wire line is shorted)" : "")});
    else if (handle <= 0 && !problem.empty())
      notes.push_back(problem);
  }
  if (sources.usb) {
    for (const UsbFound& u : sources.usb())
      found.push_back({"ds2490:" + u.where, "DS2490 (DS9490R) USB adapter" + (u.state.empty() ? "" : ": " + u.state)});
  }
  if (sources.kernel) {
    std::string message;
    auto channel = sources.kernel(message);
    std::vector<std::uint32_t> masters;
    if (channel) masters = ListW1Masters(*channel, message);
    // A message from opening or listing becomes a note, but any masters found are still listed.
    if (!message.empty()) notes.push_back("kernel 1-Wire masters: " + message);
    for (std::uint32_t m : masters) {
      std::string what = "Linux kernel 1-Wire master w1_bus_master" + std::to_string(m);
      // The device the master hangs on (a GPIO platform device, an I2C address, a USB
      // interface) tells the operator which one it is.
      std::error_code ec;
      const auto where = std::filesystem::canonical(sources.sysfsW1 + "/w1_bus_master" + std::to_string(m), ec);
      // The master's sysfs entry resolves into the device it hangs on, and that parent directory's
      // name is shown.
      if (!ec && where.has_parent_path() && !where.parent_path().filename().empty())
        what += " (at " + where.parent_path().filename().string() + ")";
      found.push_back({"w1:" + std::to_string(m), what});
    }
  }
  return found;
}

int ListAdapters(std::ostream& out, std::ostream& err, const AdapterSources& sources) {
  std::vector<std::string> notes;
  const auto found = FindAdapters(sources, notes);
  std::size_t width = 0;
  for (const auto& f : found) width = std::max(width, f.text.size());
  // Names are padded to the longest one plus two spaces: with "w1:1" and "ds2490:1-4", "w1:1" is
  // followed by 8 spaces.
  for (const auto& f : found) out << f.text << std::string(width - f.text.size() + 2, ' ') << f.what << "\n";
  if (found.empty()) out << "no 1-Wire adapter found (sim runs the built-in simulated network)\n";
  for (const auto& n : notes) err << "kelvix: " << n << "\n";
  // Returns 0 even when nothing is found.
  return 0;
}

int RunListAdapters() {
  AdapterSources sources;
  sources.serialPorts = SerialPortCandidates();
  return ListAdapters(std::cout, std::cerr, sources);
}

}  // namespace kelvix
