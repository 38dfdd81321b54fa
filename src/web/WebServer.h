#pragma once
// The web page, the Prometheus endpoint and the JSON readings, served from the polling
// process over cpp-httplib on threads of the server's own. Read-only: no route changes
// anything. The polling thread hands the server a copy of what it shows (Snapshot.h) and
// never waits for a client; the server never touches the window model or the tables.
//
//   /                 the page: both lists, the status line, live; a sensor's history chart
//   /app.js, /app.css the page's script and style (embedded in the program)
//   /metrics          Prometheus text exposition
//   /api/readings     both lists as JSON
//   /api/history      ?rom=ROM&from=EPOCH&to=EPOCH[&field=NAME]: per-bucket min and max
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Options.h"

namespace kelvix::web {

struct WebOptions {
  std::string listen;        // --http ADDR:PORT, or PORT alone for the loopback address
  std::string user;          // --http-user: with a password file, every request must log in
  std::string passwordFile;  // --http-password-file: the password is its first line
  std::string certFile;      // --http-cert: TLS with this certificate chain (PEM) ...
  std::string keyFile;       // --http-key: ... and its private key
  // Limits: server threads, connections waiting for one, and the time a client may take.
  int threads = 4;
  int queued = 32;
  int timeoutSeconds = 5;
};

// Reads ADDR:PORT, [IPV6]:PORT or PORT (loopback). Port 0 takes any free port.
bool ParseListen(const std::string& text, std::string& host, int& port, std::string& error);
// Checks the options as a whole (pairs that go together); false with one reason in error.
bool CheckWebOptions(const WebOptions& options, std::string& error);

// The running server. Start and Refresh are called on the polling thread.
class WebServer {
 public:
  WebServer();
  ~WebServer();  // stops the server, waits for its threads (at most the client time-out)
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts the server threads; false with the reason in error (a bad address,
  // a port in use, an unreadable password, certificate or key). historyPath is the history
  // file the chart reads (empty: none); mqtt tells the broker connection's state (nullptr:
  // no broker).
  bool Start(const WebOptions& options, const std::string& historyPath, std::function<bool()> mqtt,
             std::string& error);
  void Stop();
  // The port bound (useful with port 0) and the address to print: "http://127.0.0.1:8080/".
  int Port() const;
  std::string Url() const;

  // Polling thread: copies what changed in the window model for the server threads; cheap
  // when nothing did. Also listens to the readings feed while running.
  void Refresh();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The program's server: started from the command line's options; a problem is posted as
// a notice ("HTTP: ...") and nothing is served, the polling goes on either way. It keeps
// its snapshot fresh after every showing of the notices (each loop step headless, every
// 200 ms with the window).
class ProgramWebServer {
 public:
  ProgramWebServer(const WebOptions& options, std::function<bool()> mqtt);
  ~ProgramWebServer();
  ProgramWebServer(const ProgramWebServer&) = delete;
  ProgramWebServer& operator=(const ProgramWebServer&) = delete;
  bool Running() const { return running_; }
  WebServer& Server() { return server_; }

 private:
  WebServer server_;
  bool running_ = false;
};

// The program's server from the command line's options (nullptr without --http). mqtt
// tells the broker connection's state (nullptr: no broker).
std::unique_ptr<ProgramWebServer> StartProgramWebServer(const kelvix::Options& options, std::function<bool()> mqtt);

}  // namespace kelvix::web
