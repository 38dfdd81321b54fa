// kelvix: the command line, then start-up, then the window's event loop.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Display.h"
#include "app/Headless.h"
#include "app/ListsCommand.h"
#include "app/Notices.h"
#include "app/Options.h"
#include "app/Run.h"
#include "app/Adapters.h"
#include "app/Scan.h"
#include "feed/ReadingsFeed.h"
#include "bus/MinMod.h"
#include "history/Export.h"
#include "history/History.h"
#include "history/qt/ChartMenu.h"
#include "lists/Files.h"
#include "mqtt/Publisher.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtWindowHost.h"
#include "web/WebServer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kelvix::Options options;
  std::string error;
  if (!kelvix::ParseCommandLine(args, options, error)) {
    std::fprintf(stderr, "kelvix: %s\nTry 'kelvix --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kelvix::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(kelvix::VersionText().c_str(), stdout);
    return 0;
  }
  if (options.exportHistory) {
    // Reads the history only: no window, no adapter, no lock on the data folder.
    std::ios::sync_with_stdio(false);
    kelvix::SetDataFolder(options.dataDir.empty() ? kelvix::DefaultDataFolder() : options.dataDir);
    return kelvix::history::ExportHistory({options.exportFrom, options.exportTo, options.exportRom}, std::cout, std::cerr);
  }
  if (options.listAdapters) return kelvix::RunListAdapters();
  if (!kelvix::PrepareRun(options, error)) {
    std::fprintf(stderr, "kelvix: %s\n", error.c_str());
    return 1;
  }
  // Making or editing the lists file from the command line, then exiting.
  if (options.writeLists || !options.rowNames.empty()) return kelvix::RunListsCommand(options, std::cout, std::cerr);
  if (options.scan) return kelvix::RunScan(options);
  if (!options.headless && !kelvix::CheckDisplayForWindow(options.toolkitArgs)) return 1;
  // Reading and exiting needs no lock; polling does, before any window opens.
  if (!kelvix::ClaimDataFolder(error)) {
    std::fprintf(stderr, "kelvix: %s\n", error.c_str());
    return 1;
  }

  // Publishing beside the polling, with the window or without; gone before the program ends.
  std::unique_ptr<kelvix::mqtt::FeedPublisher> publisher;
  if (!options.mqttUrl.empty()) {
    kelvix::mqtt::MqttOptions mqtt;
    mqtt.url = options.mqttUrl;
    mqtt.caFile = options.mqttCa;
    mqtt.user = options.mqttUser;
    mqtt.passwordFile = options.mqttPasswordFile;
    mqtt.prefix = options.mqttPrefix;
    mqtt.discoveryPrefix = options.mqttDiscovery == "off" ? "" : options.mqttDiscovery;
    publisher = std::make_unique<kelvix::mqtt::FeedPublisher>(mqtt);
  }
  // The web page and metrics, read-only, on threads of their own.
  const auto web = kelvix::web::StartProgramWebServer(
      options, publisher ? std::function<bool()>([&publisher] { return publisher->Connected(); }) : nullptr);
  // Every reading kept in the data folder's history, with the window or without.
  kelvix::history::StartHistory(options.historyDays);
  // No QApplication, no widgets: nothing asks for a display.
  if (options.headless) {
    const int status = kelvix::RunHeadless();
    kelvix::history::StopHistory();
    return status;
  }

  // The toolkit gets the program name and the arguments that were not ours.
  std::vector<char*> toolkitArgv{argv[0]};
  for (std::string& arg : options.toolkitArgs) toolkitArgv.push_back(arg.data());
  int toolkitArgc = static_cast<int>(toolkitArgv.size());
  toolkitArgv.push_back(nullptr);
  QApplication app(toolkitArgc, toolkitArgv.data());
  // Qt switches the C library to the user's locale; numbers in files stay in the C form.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setStyle("Fusion");

  kelvix::qt::MainWindow window;
  kelvix::qt::QtWindowHost host(window);
  kelvix::history::qt::AddChartMenu(window);
  kelvix::InstallWindowHost(&host);
  // Notices from beside the polling: the newest in the status line, each on stderr. Shown
  // when one is posted (from any thread, queued to this one), nothing on a timer.
  const auto showNotices = [&window] {
    if (!kelvix::ShowNotices().empty()) window.Sync();
  };
  kelvix::SetNoticeWaker([&window, showNotices] { QMetaObject::invokeMethod(&window, showNotices, Qt::QueuedConnection); });
  QMetaObject::invokeMethod(&window, showNotices, Qt::QueuedConnection);  // any posted before
  kelvix::StartUp();
  const int status = app.exec();
  kelvix::SetNoticeWaker(nullptr);
  kelvix::InstallWindowHost(nullptr);
  kelvix::history::StopHistory();
  return status;
}
