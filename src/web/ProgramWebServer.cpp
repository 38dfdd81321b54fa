// The program's web server: started from the command line, fed from the polling thread.
#include <memory>
#include <string>
#include <utility>

#include "app/Notices.h"
#include "feed/ReadingsFeed.h"
#include "history/HistoryDb.h"
#include "web/WebServer.h"

namespace kelvix::web {

// A failed start is only posted as a notice; the object stays, with running_ false, and serves
// nothing.
ProgramWebServer::ProgramWebServer(const WebOptions& options, std::function<bool()> mqtt) {
  std::string error;
  const std::string historyPath = history::HistoryPath();
  if (!server_.Start(options, historyPath, std::move(mqtt), error)) {
    PostNotice("HTTP: " + error + "; nothing is served");
    return;
  }
  running_ = true;
  // The watcher is set only after a successful start and is cleared in the destructor before Stop,
  // so it never calls into a stopped server.
  SetNoticesWatcher([this] { server_.Refresh(); });
  PostNotice("HTTP: serving on " + server_.Url());
}

ProgramWebServer::~ProgramWebServer() {
  if (running_) SetNoticesWatcher(nullptr);
  server_.Stop();
}


std::unique_ptr<ProgramWebServer> StartProgramWebServer(const kelvix::Options& options, std::function<bool()> mqtt) {
  // An empty listen address gives no server at all: nullptr and no notice.
  if (options.httpListen.empty()) return nullptr;
  WebOptions web;
  web.listen = options.httpListen;
  web.user = options.httpUser;
  web.passwordFile = options.httpPasswordFile;
  web.certFile = options.httpCert;
  web.keyFile = options.httpKey;
  return std::make_unique<ProgramWebServer>(web, std::move(mqtt));
}

}  // namespace kelvix::web
