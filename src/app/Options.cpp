/*
 * Builds the CLI11 command line and checks it into Options. AddAllOptions registers every option
 * on a CLI::App, group by group, binding each one straight to its Options field. ParseCommandLine
 * and UsageText each build their own App this way: the first to parse, the second to render the
 * help from a default Options. After CLI11 parses, ParseCommandLine refuses password options,
 * unknown double-dash options and options given without the option they depend on, and keeps the
 * single-dash leftovers as toolkit arguments. Reason rewrites CLI11's error messages into short
 * ones for the operator.
 */
#include "app/Options.h"

#include <CLI/CLI.hpp>

#include "Version.h"
#include "app/ListsCommand.h"

namespace kelvix {

// The --adapter value when none is given; it is also spliced into the --adapter help text below.
const char* const kDefaultAdapter = "sim";

namespace {

// The help's groups, in the order --help shows them. A new concern is a group name here
// and one Add...Options function below.
constexpr const char* kGeneral = "General";
constexpr const char* kNetwork = "Data folder and network";
constexpr const char* kLists = "Lists without the window";
constexpr const char* kUnattended = "Running unattended and publishing";
constexpr const char* kHistory = "History";
constexpr const char* kWeb = "Web page and metrics";

// A value must say something: "--data-dir=" or "--data-dir ''" is refused.
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("needs a value") : std::string(); }, "", "not empty");

const CLI::Validator kDays(
    [](std::string& value) {
      // Five digits at most keeps std::stoi within int, so it cannot throw; "36501" to "99999" are
      // refused by the comparison, and "-1" or "" by the digit test.
      const bool digits = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
      if (digits && std::stoi(value) <= 36500) return std::string();
      return "needs a whole number of days from 0 to 36500, not \"" + value + "\"";
    },
    "", "days");

// Adds a string option with its help type name, the non-empty check and its help group, and
// returns it for further settings.
CLI::Option* Text(CLI::App& app, const char* name, std::string& into, const char* type, const std::string& help,
                  const char* group) {
  return app.add_option(name, into, help)->type_name(type)->check(kNotEmpty)->group(group);
}

// disable_flag_override makes a value such as --headless=false a parse error, which Reason turns
// into "--headless takes no value".
CLI::Option* Flag(CLI::App& app, const char* name, bool& into, const std::string& help, const char* group) {
  return app.add_flag(name, into, help)->disable_flag_override()->group(group);
}

void AddGeneralOptions(CLI::App& app, Options& o) {
  // A plain flag, because AddAllOptions removes CLI11's own help flag with set_help_flag().
  Flag(app, "-h,--help", o.help, "show this help and exit", kGeneral);
  Flag(app, "--version", o.version, "show the version and exit", kGeneral);
}

void AddNetworkOptions(CLI::App& app, Options& o) {
  Text(app, "--data-dir", o.dataDir, "DIR",
       "folder of set1.txt, set2.txt, log1.txt and log2.txt\n"
       "(default: $XDG_DATA_HOME/kelvix or ~/.local/share/kelvix;\n"
       "created when missing)",
       kNetwork);
  // The name itself is checked where the adapter is made (MakeAdapter).
  Text(app, "--adapter", o.adapter, "NAME",
       std::string("none: no adapter (the window opens without a network)\n"
                   "sim: the built-in simulated demo network\n"
                   "sim:FILE: a simulated network described in FILE\n"
                   "ds2480b:PATH: a DS2480B serial adapter (DS9097U-class or\n"
                   "USB-serial) on the serial device PATH, e.g. /dev/ttyUSB0\n"
                   "ds2480b:PATH@BAUD: the same, run at BAUD: 9600 (default),\n"
                   "19200, 57600 or 115200\n"
                   "ds2490: the first DS2490 (DS9490R) USB adapter found;\n"
                   "ds2490:BUS-ADDRESS: the one at that place, e.g. 1-4\n"
                   "w1: the Linux kernel's first 1-Wire bus master (w1-gpio,\n"
                   "DS2482, ...); w1:N: the master w1_bus_masterN\n"
                   "(default: ") +
           kDefaultAdapter + ")",
       kNetwork);
  Flag(app, "--scan", o.scan, "discover the network, print it and exit without the window", kNetwork);
  Flag(app, "--adapters", o.listAdapters, "list the 1-Wire adapters found, each with its --adapter text", kNetwork);
}

void AddListsOptions(CLI::App& app, Options& o) {
  Flag(app, "--write-lists", o.writeLists,
       "with --scan: write set2.txt from the network found: every sensor\n"
       "found in a list (rows already in set2.txt keep their list, place\n"
       "and name; new sensors join the regular list; sensors no longer\n"
       "found leave the lists)",
       kLists);
  // TakeAll overrides the TakeLast default set in AddAllOptions, so every repeated --name reaches
  // rowNames; the ROM=TEXT form is checked later by ParseRowNames.
  app.add_option("--name", o.rowNames,
                 "name the rows of the sensor ROM (16 hexadecimal digits) TEXT\n"
                 "in set2.txt (no comma, at most 255 bytes); repeatable; alone,\n"
                 "or after --scan --write-lists")
      ->type_name("ROM=TEXT")
      ->check(kNotEmpty)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(kLists);
}

void AddUnattendedOptions(CLI::App& app, Options& o) {
  Flag(app, "--headless", o.headless,
       "run without the window and without a display: start up, poll\n"
       "(whatever the autostart setting says), status messages on\n"
       "standard error; SIGTERM or SIGINT ends the run cleanly",
       kUnattended);
  // Only non-emptiness is checked here; ParseCommandLine refuses the other MQTT options when this
  // one is absent.
  Text(app, "--mqtt", o.mqttUrl, "URL",
       "publish the readings to the MQTT broker at mqtt://HOST[:PORT]\n"
       "(default port 1883) or mqtts://HOST[:PORT] (TLS, default 8883)",
       kUnattended);
  Text(app, "--mqtt-ca", o.mqttCa, "FILE",
       "certificates (PEM) that sign an mqtts:// broker's certificate\n"
       "(default: the system's, in /etc/ssl/certs)",
       kUnattended);
  Text(app, "--mqtt-user", o.mqttUser, "NAME", "user name for the broker", kUnattended);
  Text(app, "--mqtt-password-file", o.mqttPasswordFile, "FILE",
       "the broker password, on the first line of FILE (a password is\n"
       "never taken on the command line)",
       kUnattended);
  Text(app, "--mqtt-prefix", o.mqttPrefix, "TEXT", "first level of the topics (default: kelvix)", kUnattended);
  Text(app, "--node", o.node, "NAME",
       "this Kelvix's name on the broker, the second level of its\n"
       "topics: letters, digits, - and _ (default: the host name);\n"
       "every Kelvix on one broker needs its own",
       kUnattended);
  Text(app, "--mqtt-discovery", o.mqttDiscovery, "PREFIX|off",
       "first level of the Home Assistant discovery topics\n"
       "(default: homeassistant); off: no discovery configs",
       kUnattended);
}

void AddHistoryOptions(CLI::App& app, Options& o) {
  // kDays runs as a transform on the text, so a bad count fails the parse with kDays' own message
  // before it is converted to the integer field.
  app.add_option("--history-days", o.historyDays,
                 "keep N days of readings in history.db in the data folder,\n"
                 "then their 5-minute and hourly minimum, mean and maximum\n"
                 "(default: 90; 0: no history file)")
      ->type_name("N")
      ->transform(kDays)
      ->group(kHistory);
  app.add_option("--history-5min-days", o.historyFiveMinuteDays,
                 "keep 5-minute minimum, mean and maximum until N days old,\n"
                 "then hourly ones (default: 180; 0: as long as the file)")
      ->type_name("N")
      ->transform(kDays)
      ->group(kHistory);
  app.add_option("--history-hourly-days", o.historyHourlyDays,
                 "keep the hourly ones until N days old\n"
                 "(default: 0: as long as the file)")
      ->type_name("N")
      ->transform(kDays)
      ->group(kHistory);
  Flag(app, "--export-history", o.exportHistory,
       "write the history as CSV to standard output and exit; with\n"
       "--from, --to and --rom to choose",
       kHistory);
  // --from, --to and --rom are checked only for non-emptiness here; ParseCommandLine refuses them
  // without --export-history.
  Text(app, "--from", o.exportFrom, "TIME",
       "first moment exported: local time as 2026-12-13T10:00[:00] or\n"
       "a date 2026-12-13 (a whole day); included",
       kHistory);
  Text(app, "--to", o.exportTo, "TIME", "last moment exported, as --from; included", kHistory);
  Text(app, "--rom", o.exportRom, "ROM", "only the sensor with this ROM (16 hexadecimal digits)", kHistory);
}

void AddWebOptions(CLI::App& app, Options& o) {
  // The values are checked where the server starts (web::CheckWebOptions).
  Text(app, "--http", o.httpListen, "[ADDR:]PORT",
       "serve a web page, /metrics (Prometheus) and /api/readings on PORT\n"
       "of ADDR (default: 127.0.0.1, this machine only); read-only",
       kWeb);
  Text(app, "--http-user", o.httpUser, "NAME", "ask every client to log in as NAME", kWeb);
  Text(app, "--http-password-file", o.httpPasswordFile, "FILE",
       "the login's password, on the first line of FILE (a password is\n"
       "never taken on the command line)",
       kWeb);
  Text(app, "--http-cert", o.httpCert, "FILE", "serve over TLS (https) with this certificate chain (PEM)", kWeb);
  Text(app, "--http-key", o.httpKey, "FILE", "the private key (PEM) of --http-cert", kWeb);
}

// The whole command line. The password options exist only to be refused with a reason;
// its value is taken so that it never ends up among the toolkit's arguments.
void AddAllOptions(CLI::App& app, Options& o, std::vector<std::string>& password,
                   std::vector<std::string>& httpPassword) {
  app.set_help_flag();  // --help is ours: it sets Options::help, the program prints it
  // Unknown arguments are kept instead of failing the parse; ParseCommandLine then sorts them into
  // toolkit arguments or an unknown-option error.
  app.allow_extras();
  // A repeated option keeps its last value: "--data-dir a --data-dir b" gives b, because the
  // reversed argument list is still taken in command-line order.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.footer("All other settings are made in the window and kept in set1.txt.");
  app.get_formatter()->column_width(32);
  AddGeneralOptions(app, o);
  AddNetworkOptions(app, o);
  AddListsOptions(app, o);
  AddUnattendedOptions(app, o);
  AddHistoryOptions(app, o);
  AddWebOptions(app, o);
  // expected(0, 1) accepts the option with or without a value, so any use is counted and refused
  // after parsing, not reported as a missing value. The empty group hides it from --help.
  app.add_option("--mqtt-password", password)->expected(0, 1)->group("");
  app.add_option("--http-password", httpPassword)->expected(0, 1)->group("");
}

// CLI11's messages begin with the option's name; one that lacks its value says so plainly.
std::string Reason(const CLI::ParseError& failure) {
  std::string text = failure.what();
  // The message begins with the option's name, with or without dashes; when it lacks a leading
  // dash, "--" is put in front, so a message starting "scan" becomes "--scan takes no value".
  const auto override = text.find(" was given a disallowed flag override");
  if (override != std::string::npos) {
    const std::string name = text.substr(0, override);
    return (name.rfind('-', 0) == 0 ? name : "--" + name) + " takes no value";
  }
  // Otherwise the text before the first ": " is taken as the option's name. kNotEmpty's "needs a
  // value", or an ArgumentMismatch that mentions "missing", becomes "NAME needs a value"; any
  // other message passes through unchanged.
  const auto colon = text.find(": ");
  const std::string option = colon == std::string::npos ? std::string() : text.substr(0, colon);
  if (!option.empty() && (text.find("needs a value") != std::string::npos ||
                          (failure.get_name() == "ArgumentMismatch" && text.find("missing") != std::string::npos)))
    return option + " needs a value";
  // A validator's own text follows the option's name; CLI11 may add its rule's name.
  return text;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error) {
  CLI::App app("Desktop monitor for small 1-Wire sensor networks.", "kelvix");
  std::vector<std::string> password, httpPassword;
  AddAllOptions(app, options, password, httpPassword);
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    error = Reason(failure);
    return false;
  }
  // This is checked right after parsing, before the other rules, so a password on the command line
  // is refused whatever else is wrong.
  if (app.count("--mqtt-password") > 0) {
    // A password on the command line is visible to every user of the machine.
    error = "--mqtt-password is not taken on the command line; put the password in a file and use --mqtt-password-file FILE";
    return false;
  }
  if (app.count("--http-password") > 0) {
    error = "--http-password is not taken on the command line; put the password in a file and use --http-password-file FILE";
    return false;
  }
  // remaining() holds what allow_extras kept, in command-line order. A double-dash leftover is
  // reported without its "=value", so "--colour=red" gives "unknown option --colour".
  for (const std::string& arg : app.remaining()) {
    if (arg.rfind("--", 0) == 0) {
      const auto equals = arg.find('=');
      error = "unknown option " + arg.substr(0, equals);
      return false;
    }
    // Single-dash toolkit options such as -platform and their values, in order.
    options.toolkitArgs.push_back(arg);
  }
  if (!options.exportHistory && (!options.exportFrom.empty() || !options.exportTo.empty() || !options.exportRom.empty())) {
    error = "--from, --to and --rom go with --export-history";
    return false;
  }
  // Hourly summaries must last at least as long as 5-minute ones. With --history-5min-days 180, an
  // hourly count of 100 is refused and 200 is accepted. An hourly count of 0 always passes, and
  // any positive hourly count is refused when the 5-minute count is 0.
  if (options.historyHourlyDays > 0 &&
      (options.historyFiveMinuteDays == 0 || options.historyHourlyDays < options.historyFiveMinuteDays)) {
    error = "--history-hourly-days " + std::to_string(options.historyHourlyDays) +
            " ends the hourly summaries before the 5-minute ones end (--history-5min-days " +
            std::to_string(options.historyFiveMinuteDays) + ")";
    return false;
  }
  // --mqtt-prefix and --mqtt-discovery are tested by whether they were given, not by their fields'
  // contents; any of these details without --mqtt URL is refused.
  const bool mqttDetail = !options.mqttCa.empty() || !options.mqttUser.empty() || !options.mqttPasswordFile.empty() ||
                          app.count("--mqtt-prefix") > 0 || app.count("--mqtt-discovery") > 0 || !options.node.empty();
  if (mqttDetail && options.mqttUrl.empty()) {
    error = "--mqtt-ca, --mqtt-user, --mqtt-password-file, --mqtt-prefix, --mqtt-discovery and --node need --mqtt URL";
    return false;
  }
  // Length and the ASCII character set are tested here; an empty name never gets this far, because
  // kNotEmpty refuses it and an untouched field skips the test.
  if (!options.node.empty() && (options.node.size() > 64 || options.node.find_first_not_of(
                                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                "0123456789-_") != std::string::npos)) {
    error = "--node \"" + options.node + "\": a node name is 1 to 64 letters, digits, - or _";
    return false;
  }
  if (options.writeLists && !options.scan) {
    error = "--write-lists goes with --scan: the lists are written from the network it finds";
    return false;
  }
  // Parsed here only to validate, so a bad --name fails before anything runs; the names are thrown
  // away and RunListsCommand parses them again.
  std::vector<RowName> names;
  if (!ParseRowNames(options.rowNames, names, error)) return false;
  // Without --write-lists, a --scan run would not save the names; without --scan, --name edits the
  // existing lists file.
  if (!options.rowNames.empty() && options.scan && !options.writeLists) {
    error = "--name changes set2.txt: alone, or with --scan --write-lists";
    return false;
  }
  const bool httpDetail = !options.httpUser.empty() || !options.httpPasswordFile.empty() || !options.httpCert.empty() ||
                          !options.httpKey.empty();
  if (httpDetail && options.httpListen.empty()) {
    error = "--http-user, --http-password-file, --http-cert and --http-key need --http ADDR:PORT";
    return false;
  }
  return true;
}

// A fresh default Options and App are built, so the help never reflects an already parsed command
// line; a final line end is added when CLI11 leaves none.
std::string UsageText(const std::string& program) {
  Options defaults;
  CLI::App app("Desktop monitor for small 1-Wire sensor networks.", program);
  std::vector<std::string> password, httpPassword;
  AddAllOptions(app, defaults, password, httpPassword);
  std::string text = app.help();
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string VersionText() { return std::string("kelvix ") + kVersion + "\n"; }

}  // namespace kelvix
