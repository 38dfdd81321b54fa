#include "app/Run.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <stdexcept>

#include "app/Adapters.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2480b/Ds2480bCodes.h"
#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "sim/Network.h"

namespace kelvix {

namespace {

// "ds2480b:PATH" or "ds2480b:PATH@BAUD": the serial device and the line rate to run at.
Ds2480bOptions SerialAdapterOptions(const std::string& device) {
  const std::string usage = "ds2480b: needs a serial device, as in ds2480b:/dev/ttyUSB0 or ds2480b:/dev/ttyUSB0@115200";
  Ds2480bOptions options;
  options.path = device;
  const auto at = device.rfind('@');
  if (at != std::string::npos) {
    const std::string rate = device.substr(at + 1);
    const bool digits = !rate.empty() && rate.size() <= 6 &&
                        rate.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || ds2480b::BaudCode(std::stoi(rate)) < 0)
      throw std::runtime_error("ds2480b: the line rate after @ must be 9600, 19200, 57600 or 115200, not \"" + rate +
                               "\"");
    options.baud = std::stoi(rate);
    options.path = device.substr(0, at);
  }
  if (options.path.empty()) throw std::runtime_error(usage);
  // Problems with the port reach the terminal the program was started from; the window
  // shows the retries in its status line as with any adapter.
  options.report = [](const std::string& problem) { std::fprintf(stderr, "kelvix: %s\n", problem.c_str()); };
  return options;
}

}  // namespace

AdapterBundle MakeAdapter(const std::string& name, Clock& clock) {
  AdapterBundle bundle;
  if (name == "none") {
    bundle.adapter = std::make_unique<NullAdapter>();
    return bundle;
  }
  if (name == "sim" || name.rfind("sim:", 0) == 0) {
    const std::string file = name.size() > 4 ? name.substr(4) : std::string();
    if (name != "sim" && file.empty()) throw std::runtime_error("sim: needs a network file, as in sim:FILE");
    std::shared_ptr<sim::Network> network = file.empty() ? sim::MakeDemoNetwork(clock)
                                                         : sim::LoadNetworkFile(file, clock);
    bundle.adapter = std::make_unique<sim::SimAdapter>(*network);
    bundle.backing = std::move(network);
    return bundle;
  }
  if (name == "ds2480b" || name.rfind("ds2480b:", 0) == 0) {
    // The port is opened when the session starts, so a missing or silent adapter is met
    // by discovery's retries and the window still opens.
    bundle.adapter = std::make_unique<Ds2480bAdapter>(SerialAdapterOptions(name.size() > 8 ? name.substr(8) : ""));
    return bundle;
  }
  if (auto adapter = MakeUsbOrKernelAdapter(name)) {
    bundle.adapter = std::move(adapter);
    return bundle;
  }
  throw std::runtime_error("unknown adapter \"" + name +
                           "\" (use none, sim, sim:FILE, ds2480b:PATH, ds2490[:BUS-ADDRESS] or w1[:MASTER-ID];"
                           " kelvix --adapters lists what is here)");
}

char LocaleDecimalSeparator() {
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = current ? current : "C";
  char separator = '.';
  if (std::setlocale(LC_NUMERIC, "")) {
    const std::lconv* conventions = std::localeconv();
    if (conventions && conventions->decimal_point && conventions->decimal_point[0] == ',') separator = ',';
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  return separator;
}

bool PrepareRun(const Options& options, std::string& error) {
  static AdapterBundle installed;
  ResetSharedState();
  SetDataFolder(options.dataDir.empty() ? DefaultDataFolder() : options.dataDir);
  try {
    EnsureDataFolder();
  } catch (const Failure& failure) {
    // The window still opens and says why nothing can be saved.
    std::fprintf(stderr, "kelvix: %s\n", failure.what());
  }
  SetDecimalSeparator(LocaleDecimalSeparator());
  InstallClock(nullptr);
  try {
    AdapterBundle bundle = MakeAdapter(options.adapter, CurrentClock());
    InstallAdapter(bundle.adapter.get());
    installed = std::move(bundle);
  } catch (const sim::NetworkError& failure) {
    error = failure.what();  // already names the file and the line
    return false;
  } catch (const std::exception& failure) {
    error = "--adapter " + options.adapter + ": " + failure.what();
    return false;
  }
  return true;
}

bool ClaimDataFolder(std::string& error) {
  static DataFolderLock claimed;
  if (claimed.held) UnlockDataFolder(claimed);
  DataFolderLock lock = LockDataFolder();
  if (lock.inUse) {
    error = lock.problem;
    return false;
  }
  if (!lock.held) {
    // Without the lock a second program could poll the same folder unseen, and a folder
    // that takes no lock file takes no settings or logs either: no polling then.
    error = "cannot poll with the data folder " + DataFolder() + ": " + lock.problem;
    return false;
  }
  claimed = lock;
  return true;
}

}  // namespace kelvix
