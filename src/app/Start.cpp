#include "app/Start.h"

#include <cstdio>
#include <functional>
#include <iostream>

#include "Version.h"
#include "app/Adapters.h"
#include "app/Display.h"
#include "app/Headless.h"
#include "app/ListsCommand.h"
#include "app/Run.h"
#include "app/Scan.h"
#include "history/Export.h"
#include "history/History.h"
#include "lists/Files.h"
#include "mqtt/Publisher.h"
#include "web/WebServer.h"

namespace kelvix {
namespace {

// The window program's usage, told for the headless one: its name, and that it always
// runs without a window.
std::string UsageFor(const ProgramKind& kind) {
  std::string text = UsageText(kind.name);
  if (kind.window) return text;
  // After the usage line.
  const std::size_t usage = text.find("Usage:");
  std::size_t line = usage == std::string::npos ? std::string::npos : text.find('\n', usage);
  text.insert(line == std::string::npos ? text.size() : line + 1,
              "Runs without a window, as --headless does, unless --scan or --export-history\n"
              "says otherwise; the window is the kelvix program.\n");
  return text;
}

}  // namespace

ProgramRun::ProgramRun() = default;

ProgramRun::~ProgramRun() {
  web.reset();
  if (historyStarted) history::StopHistory();
  publisher.reset();
}

std::string ProgramVersionText(const std::string& name) { return name + " " + kVersion + "\n"; }

std::optional<int> StartProgram(const ProgramKind& kind, const std::vector<std::string>& args, ProgramRun& run) {
  Options& options = run.options;
  std::string error;
  if (!ParseCommandLine(args, options, error)) {
    std::fprintf(stderr, "kelvix: %s\nTry '%s --help'.\n", error.c_str(), kind.name.c_str());
    return 2;
  }
  if (!kind.window && !options.toolkitArgs.empty()) {
    // Without a window there is no toolkit to take them.
    std::fprintf(stderr, "kelvix: unknown option %s\nTry '%s --help'.\n", options.toolkitArgs.front().c_str(),
                 kind.name.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageFor(kind).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(ProgramVersionText(kind.name).c_str(), stdout);
    return 0;
  }
  if (options.exportHistory) {
    // Reads the history only: no window, no adapter, no lock on the data folder.
    std::ios::sync_with_stdio(false);
    SetDataFolder(options.dataDir.empty() ? DefaultDataFolder() : options.dataDir);
    return history::ExportHistory({options.exportFrom, options.exportTo, options.exportRom}, std::cout, std::cerr);
  }
  if (options.listAdapters) return RunListAdapters();
  if (!kind.window) options.headless = true;
  if (!PrepareRun(options, error)) {
    std::fprintf(stderr, "kelvix: %s\n", error.c_str());
    return 1;
  }
  // Making or editing the lists file from the command line, then exiting.
  if (options.writeLists || !options.rowNames.empty()) return RunListsCommand(options, std::cout, std::cerr);
  if (options.scan) return RunScan(options);
  if (!options.headless && !CheckDisplayForWindow(options.toolkitArgs)) return 1;
  // Reading and exiting needs no lock; polling does, before any window opens.
  if (!ClaimDataFolder(error)) {
    std::fprintf(stderr, "kelvix: %s\n", error.c_str());
    return 1;
  }

  // Publishing beside the polling, with the window or without; gone before the program ends.
  if (!options.mqttUrl.empty()) {
    mqtt::MqttOptions mqtt;
    mqtt.url = options.mqttUrl;
    mqtt.caFile = options.mqttCa;
    mqtt.user = options.mqttUser;
    mqtt.passwordFile = options.mqttPasswordFile;
    mqtt.prefix = options.mqttPrefix;
    mqtt.node = options.node;
    mqtt.discoveryPrefix = options.mqttDiscovery == "off" ? "" : options.mqttDiscovery;
    run.publisher = std::make_unique<mqtt::FeedPublisher>(mqtt);
  }
  // The web page and metrics, read-only, on threads of their own.
  mqtt::FeedPublisher* publisher = run.publisher.get();
  run.web = web::StartProgramWebServer(
      options, publisher ? std::function<bool()>([publisher] { return publisher->Connected(); }) : nullptr);
  // Every reading kept in the data folder's history, with the window or without.
  history::StartHistory({options.historyDays, options.historyFiveMinuteDays, options.historyHourlyDays});
  run.historyStarted = true;
  // No window, no toolkit: nothing asks for a display.
  if (options.headless) return RunHeadless();
  return std::nullopt;
}

}  // namespace kelvix
