// kelvix: the shared start (command line, the modes without a window, the data folder's
// lock, publishing and history), then start-up in the window and its event loop.
#include <QApplication>
#include <clocale>
#include <string>
#include <vector>

#include "app/Notices.h"
#include "app/Start.h"
#include "feed/ReadingsFeed.h"
#include "bus/MinMod.h"
#include "history/qt/ChartMenu.h"
#include "network/StartUp.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtWindowHost.h"

int main(int argc, char** argv) {
  kelvix::ProgramRun run;
  if (const auto status = kelvix::StartProgram({"kelvix", true}, {argv + 1, argv + argc}, run)) return *status;

  // The toolkit gets the program name and the arguments that were not ours.
  std::vector<char*> toolkitArgv{argv[0]};
  for (std::string& arg : run.options.toolkitArgs) toolkitArgv.push_back(arg.data());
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
  return status;
}
