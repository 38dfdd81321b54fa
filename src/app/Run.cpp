#include "app/Run.h"

#include <clocale>
#include <stdexcept>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/Files.h"
#include "sim/Network.h"
#include "ui/convert.h"

namespace kelvix {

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
  throw std::runtime_error("unknown adapter \"" + name + "\" (use none, sim or sim:FILE)");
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
    error = failure.what();
    return false;
  }
  SetDecimalSeparator(LocaleDecimalSeparator());
  InstallClock(nullptr);
  try {
    AdapterBundle bundle = MakeAdapter(options.adapter, CurrentClock());
    InstallAdapter(bundle.adapter.get());
    installed = std::move(bundle);
  } catch (const std::exception& failure) {
    error = "adapter " + options.adapter + ": " + failure.what();
    return false;
  }
  return true;
}

}  // namespace kelvix
