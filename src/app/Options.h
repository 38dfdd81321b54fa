#pragma once
// The program's command line. Settings stay in the settings file and the window's
// fields; the command line only says where the files live and which adapter to use.
#include <string>
#include <vector>

namespace kelvix {

// The adapter used when the command line names none.
extern const char* const kDefaultAdapter;

struct Options {
  std::string dataDir;                  // empty: DefaultDataFolder()
  std::string adapter = kDefaultAdapter;  // "none", "sim", "sim:FILE", "ds2480b:PATH[@BAUD]",
                                          // "ds2490[:BUS-ADDRESS]" or "w1[:MASTER-ID]"
  bool scan = false;                    // discover, print and exit, without the window
  bool listAdapters = false;            // list the adapters found and exit (--adapters)
  bool headless = false;                // run and poll without the window (--headless)
  // Publishing to an MQTT broker (--mqtt...); no broker when mqttUrl is empty. The password
  // is only ever read from a file.
  std::string mqttUrl, mqttCa, mqttUser, mqttPasswordFile;
  std::string mqttPrefix = "kelvix";
  // This node's part of the topic tree (--node); empty: the machine's host name.
  std::string node;
  // First level of the Home Assistant discovery topics; "off": no discovery configs.
  std::string mqttDiscovery = "homeassistant";
  // The web page and metrics (--http...); no server when httpListen is empty. The password
  // is only ever read from a file.
  std::string httpListen, httpUser, httpPasswordFile, httpCert, httpKey;
  bool help = false;
  bool version = false;
  // History: days of readings kept in the data folder's history.db (0: no history file),
  // and --export-history with its bounds (TIME texts and ROM, checked by the export).
  int historyDays = 90;
  // Days (counted back from now) to which 5-minute and hourly summaries are kept; 0: as
  // long as the file.
  int historyFiveMinuteDays = 180;
  int historyHourlyDays = 0;
  bool exportHistory = false;
  std::string exportFrom, exportTo, exportRom;
  // Setting up the lists file without the window: --write-lists (with --scan) and each
  // --name ROM=TEXT as given, checked by the lists command (app/ListsCommand.h).
  bool writeLists = false;
  std::vector<std::string> rowNames;
  // Arguments that are not ours (single-dash toolkit options such as -platform), in order,
  // for the window toolkit to take.
  std::vector<std::string> toolkitArgs;
};

// Parses the arguments after the program name. On a bad command line returns false and
// puts a one-line reason into error, which names the option at fault.
bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error);

// The text printed by --help.
std::string UsageText(const std::string& program = "kelvix");
// The text printed by --version.
std::string VersionText();

}  // namespace kelvix
