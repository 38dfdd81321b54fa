#include "app/Options.h"

#include "Version.h"

namespace kelvix {

const char* const kDefaultAdapter = "sim";

namespace {

// "--name=value" or "--name value": the value, or an error when there is none.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
               std::string& error) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') {
    value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    error = name + " needs a value";
    return false;
  }
  if (value.empty()) {
    error = name + " needs a value";
    return false;
  }
  return true;
}

bool IsOption(const std::string& arg, const std::string& name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=');
}

// --history-days N, --export-history [--from TIME] [--to TIME] [--rom ROM]: true when the
// argument was one of them; false with error set when its value is wrong.
bool ParseHistoryOption(const std::vector<std::string>& args, std::size_t& i, Options& options, std::string& error) {
  const std::string& arg = args[i];
  if (arg == "--export-history") {
    options.exportHistory = true;
  } else if (IsOption(arg, "--history-days")) {
    std::string days;
    if (!TakeValue(args, i, "--history-days", days, error)) return false;
    if (days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos || std::stoi(days) > 36500) {
      error = "--history-days needs a whole number of days from 0 to 36500, not \"" + days + "\"";
      return false;
    }
    options.historyDays = std::stoi(days);
  } else if (IsOption(arg, "--from")) {
    return TakeValue(args, i, "--from", options.exportFrom, error);
  } else if (IsOption(arg, "--to")) {
    return TakeValue(args, i, "--to", options.exportTo, error);
  } else if (IsOption(arg, "--rom")) {
    return TakeValue(args, i, "--rom", options.exportRom, error);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--scan") {
      options.scan = true;
    } else if (IsOption(arg, "--data-dir")) {
      if (!TakeValue(args, i, "--data-dir", options.dataDir, error)) return false;
    } else if (IsOption(arg, "--adapter")) {
      // The name itself is checked where the adapter is made (MakeAdapter).
      if (!TakeValue(args, i, "--adapter", options.adapter, error)) return false;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (IsOption(arg, "--mqtt")) {
      if (!TakeValue(args, i, "--mqtt", options.mqttUrl, error)) return false;
    } else if (IsOption(arg, "--mqtt-ca")) {
      if (!TakeValue(args, i, "--mqtt-ca", options.mqttCa, error)) return false;
    } else if (IsOption(arg, "--mqtt-user")) {
      if (!TakeValue(args, i, "--mqtt-user", options.mqttUser, error)) return false;
    } else if (IsOption(arg, "--mqtt-password-file")) {
      if (!TakeValue(args, i, "--mqtt-password-file", options.mqttPasswordFile, error)) return false;
    } else if (IsOption(arg, "--mqtt-prefix")) {
      if (!TakeValue(args, i, "--mqtt-prefix", options.mqttPrefix, error)) return false;
    } else if (IsOption(arg, "--mqtt-password")) {
      // A password on the command line is visible to every user of the machine.
      error = "--mqtt-password is not taken on the command line; put the password in a file and use --mqtt-password-file FILE";
      return false;
    } else if (!ParseHistoryOption(args, i, options, error)) {
      if (!error.empty()) return false;
      if (arg.rfind("--", 0) == 0) {
        error = "unknown option " + arg;
        return false;
      }
      options.toolkitArgs.push_back(arg);
    }
  }
  if (!options.exportHistory && (!options.exportFrom.empty() || !options.exportTo.empty() || !options.exportRom.empty())) {
    error = "--from, --to and --rom go with --export-history";
    return false;
  }
  const bool mqttDetail = !options.mqttCa.empty() || !options.mqttUser.empty() || !options.mqttPasswordFile.empty();
  if (mqttDetail && options.mqttUrl.empty()) {
    error = "--mqtt-ca, --mqtt-user and --mqtt-password-file need --mqtt URL";
    return false;
  }
  return true;
}

std::string UsageText() {
  return std::string("Usage: kelvix [OPTION]...\n"
                     "Desktop monitor for small 1-Wire sensor networks.\n"
                     "\n"
                     "  --data-dir DIR   folder of set1.txt, set2.txt, log1.txt and log2.txt\n"
                     "                   (default: $XDG_DATA_HOME/kelvix or ~/.local/share/kelvix;\n"
                     "                   created when missing)\n"
                     "  --adapter NAME   none: no adapter (the window opens without a network)\n"
                     "                   sim: the built-in simulated demo network\n"
                     "                   sim:FILE: a simulated network described in FILE\n"
                     "                   ds2480b:PATH: a DS2480B serial adapter (DS9097U-class or\n"
                     "                   USB-serial) on the serial device PATH, e.g. /dev/ttyUSB0\n"
                     "                   ds2480b:PATH@BAUD: the same, run at BAUD: 9600 (default),\n"
                     "                   19200, 57600 or 115200\n"
                     "                   (default: ") +
         kDefaultAdapter +
         ")\n"
         "  --scan           discover the network, print it and exit without the window\n"
         "  --headless       run without the window and without a display: start up, poll\n"
         "                   (whatever the autostart setting says), status messages on\n"
         "                   standard error; SIGTERM or SIGINT ends the run cleanly\n"
         "  --mqtt URL       publish the readings to the MQTT broker at mqtt://HOST[:PORT]\n"
         "                   (default port 1883) or mqtts://HOST[:PORT] (TLS, default 8883)\n"
         "  --mqtt-ca FILE   certificates (PEM) that sign an mqtts:// broker's certificate\n"
         "                   (default: the system's, in /etc/ssl/certs)\n"
         "  --mqtt-user NAME user name for the broker\n"
         "  --mqtt-password-file FILE\n"
         "                   the broker password, on the first line of FILE (a password is\n"
         "                   never taken on the command line)\n"
         "  --mqtt-prefix TEXT\n"
         "                   first level of the topics (default: kelvix)\n"
         "  --history-days N keep N days of readings in history.db in the data folder,\n"
         "                   then their hourly minimum, mean and maximum\n"
         "                   (default: 90; 0: no history file)\n"
         "  --export-history [--from TIME] [--to TIME] [--rom ROM]\n"
         "                   write the history as CSV to standard output and exit; TIME is\n"
         "                   local, as 2026-12-13T10:00[:00] or a date 2026-12-13 (a whole\n"
         "                   day), both ends included; ROM is 16 hexadecimal digits\n"
         "  --help           show this help and exit\n"
         "  --version        show the version and exit\n"
         "\n"
         "All other settings are made in the window and kept in set1.txt.\n";
}

std::string VersionText() { return std::string("kelvix ") + kVersion + "\n"; }

}  // namespace kelvix
