/*
 * Serves the page, Prometheus metrics, readings JSON and history queries over HTTP or HTTPS,
 * optionally behind Basic login, from snapshots rather than the window model. Start validates the
 * options, digests the credentials, builds the server with a bounded worker pool, timeouts and
 * fixed headers, binds, starts the listener thread and registers a readings-feed listener that
 * measures cycle length, counts readings and calls Refresh. Refresh, on the polling thread, stores
 * a new snapshot when something changed; the handlers read only the SnapshotStore and the JSON
 * cache. Start calls Stop first, and Stop removes the listener, stops the server and joins its
 * thread before freeing it.
 */
#include "web/WebServer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Notices.h"
#include "bus/Clock.h"
#include "feed/ReadingsFeed.h"
#include "history/HistoryDb.h"
#include "ui/FMain.h"
#include "web/Page.h"
#include "web/Render.h"
#include "web/Snapshot.h"

namespace kelvix::web {
namespace {

// The server's threads: a fixed number of workers and a bounded queue of accepted
// connections. When the queue is full the accepting thread waits, so further clients
// wait in the kernel's listen queue and then time out on their side; none of it reaches
// the polling thread.
class BoundedPool : public httplib::TaskQueue {
 public:
  // Zero or negative settings still give one worker and a queue limit of one.
  BoundedPool(int threads, int queued) : limit_(static_cast<std::size_t>(std::max(1, queued))) {
    for (int i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks the accepting thread while the queue is full; once shut down it no longer waits and
    // appends anyway.
    room_.wait(lock, [this] { return jobs_.size() < limit_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    lock.unlock();
    ready_.notify_one();
  }
  // The flag is set under the lock, then both waits are woken; workers drain any queued jobs
  // before returning, and the joins wait for that.
  void shutdown() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;  // shut down and nothing left: every accepted socket was served
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Notified after the pop and outside the lock, so a blocked enqueue can go on while this job
      // runs.
      room_.notify_one();
      job();
    }
  }
  std::size_t limit_;
  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
};

constexpr std::size_t kMaxHeaders = 100;

using Digest = std::array<unsigned char, 32>;

// One-shot EVP digest; the returned length is not needed because SHA-256 is always 32 bytes.
Digest Sha256(const std::string& text) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// The "user:password" of a Basic Authorization header; empty when there is none or it is
// not valid base64.
std::string BasicCredentials(const std::string& header) {
  static const std::string scheme = "Basic ";
  // Headers over 1024 bytes, or no longer than the scheme, are refused before any decoding.
  if (header.size() <= scheme.size() || header.size() > 1024) return {};
  if (!std::equal(scheme.begin(), scheme.end(), header.begin(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
    return {};
  std::string encoded = header.substr(scheme.size());
  while (!encoded.empty() && encoded.back() == ' ') encoded.pop_back();
  // EVP_DecodeBlock takes only whole four-character groups, so trailing spaces are trimmed first
  // and other lengths refused.
  if (encoded.empty() || encoded.size() % 4 != 0) return {};
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (length < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' is taken off:
  // "dTo=" decodes to 3 bytes, minus 1, giving "u:".
  std::size_t padding = 0;
  if (encoded.back() == '=') ++padding;
  if (encoded.size() >= 2 && encoded[encoded.size() - 2] == '=') ++padding;
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

// Only the first line counts; trailing CR and LF are stripped so a Windows line end does not join
// the password, and an empty first line is an error.
bool ReadPassword(const std::string& file, std::string& password, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read the HTTP password file " + file + ": " + std::strerror(errno);
    return false;
  }
  std::getline(in, password);
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
  if (password.empty()) {
    error = "the HTTP password file " + file + " holds no password on its first line";
    return false;
  }
  return true;
}

// Adds the file and its "-wal" companion; a file that is missing or cannot be sized counts as
// zero.
std::int64_t FileBytes(const std::string& path) {
  std::error_code ec;
  std::int64_t total = 0;
  for (const std::string& p : {path, path + "-wal"}) {
    const auto size = std::filesystem::file_size(p, ec);
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

void Plain(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct WebServer::State {
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;
  std::string url;
  std::string historyPath;
  std::function<bool()> mqtt;
  bool login = false;
  // SHA-256 of "user:password"; only meaningful when login is set.
  Digest expected{};
  // Polling thread only.
  SnapshotMaker maker;
  int feedId = 0;
  std::optional<std::int64_t> historyBytes;
  // Seconds since midnight when Refresh first saw FMain.Label1 visible; -1 while none is pending.
  double cycleSeenStart = -1;
  // Shared with the server threads.
  SnapshotStore store;
  ReadingsJsonCache readings;
};

bool ParseListen(const std::string& text, std::string& host, int& port, std::string& error) {
  std::string portText = text;
  host = "127.0.0.1";
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find("]:");
    // close < 2 refuses an empty address such as "[]:80".
    if (close == std::string::npos || close < 2) {
      error = "--http: \"" + text + "\" is not [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    // An unbracketed IPv6 address leaves a colon in the host and is refused.
    if (host.empty() || host.find(':') != std::string::npos) {
      error = "--http: \"" + text + "\" is not ADDR:PORT (an IPv6 address goes in brackets)";
      return false;
    }
  }
  // The digit and length checks come first, so stoi never sees text it would throw on.
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(portText) > 65535) {
    error = "--http: the port in \"" + text + "\" must be a number from 0 to 65535";
    return false;
  }
  port = std::stoi(portText);
  return true;
}

bool CheckWebOptions(const WebOptions& options, std::string& error) {
  std::string host;
  int port = 0;
  if (!ParseListen(options.listen, host, port, error)) return false;
  if (options.user.empty() != options.passwordFile.empty()) {
    error = "--http-user and --http-password-file go together";
    return false;
  }
  // Basic credentials split at the first colon, so a colon in the user name could not be told
  // apart.
  if (options.user.find(':') != std::string::npos) {
    error = "--http-user must not hold a colon";
    return false;
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    error = "--http-cert and --http-key go together";
    return false;
  }
  return true;
}

WebServer::WebServer() : state_(std::make_unique<State>()) {}
WebServer::~WebServer() { Stop(); }

int WebServer::Port() const { return state_->port; }
std::string WebServer::Url() const { return state_->url; }

bool WebServer::Start(const WebOptions& options, const std::string& historyPath, std::function<bool()> mqtt,
                      std::string& error) {
  Stop();
  State& s = *state_;
  if (!CheckWebOptions(options, error)) return false;
  std::string host;
  int port = 0;
  // Cannot fail here, since CheckWebOptions already parsed the same text.
  ParseListen(options.listen, host, port, error);
  s.login = !options.user.empty();
  if (s.login) {
    std::string password;
    if (!ReadPassword(options.passwordFile, password, error)) return false;
    // Only a digest is kept; a request's credentials are digested alike and compared in
    // constant time.
    std::string credentials = options.user + ":" + password;
    s.expected = Sha256(credentials);
    OPENSSL_cleanse(password.data(), password.size());
    OPENSSL_cleanse(credentials.data(), credentials.size());
  }
  const bool tls = !options.certFile.empty();
  if (tls) {
    // Opened first to report errno for an unreadable file, before SSLServer is constructed.
    for (const std::string& file : {options.certFile, options.keyFile}) {
      std::ifstream in(file);
      if (!in) {
        error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
      }
    }
    s.server = std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) {
    error = "the certificate " + options.certFile + " or the key " + options.keyFile + " cannot be used";
    s.server.reset();
    return false;
  }
  s.historyPath = historyPath;
  s.mqtt = std::move(mqtt);
  httplib::Server& server = *s.server;
  const int threads = options.threads, queued = options.queued;
  // The lambda captures the sizes by value, since it runs after Start returns.
  server.new_task_queue = [threads, queued] { return new BoundedPool(threads, queued); };
  server.set_read_timeout(options.timeoutSeconds, 0);
  server.set_write_timeout(options.timeoutSeconds, 0);
  // One request a connection ("Connection: close"): Debian's cpp-httplib 0.11 waits for a
  // kept-alive connection's next request by waking every 10 ms (about 170 wake-ups a
  // second), so an open page, which asks every 2 s, kept a server thread spinning. A new
  // connection every 2 s costs a small part of that (docs/performance.md).
  server.set_keep_alive_timeout(options.timeoutSeconds);
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(4096);  // nothing here takes a body
  server.set_tcp_nodelay(true);          // small answers, no wait for the delayed ACK
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"},
                              {"Content-Security-Policy",
                               "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'"}});

  // Runs before every route, in order: method, header count, login. HEAD is let through with GET.
  server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      Plain(res, 405, "read-only: only GET and HEAD are answered");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Debian's cpp-httplib 0.11 reads any number of header lines (each at most 8 KiB);
    // a request with more than any browser sends is refused here.
    if (req.headers.size() > kMaxHeaders) {
      Plain(res, 431, "too many header fields");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (s.login) {
      const std::string credentials = BasicCredentials(req.get_header_value("Authorization"));
      const Digest given = Sha256(credentials);
      // Digests are compared rather than the strings, so the time does not depend on where they
      // differ; an empty or undecodable header is refused even if its digest matched.
      if (credentials.empty() || CRYPTO_memcmp(given.data(), s.expected.data(), given.size()) != 0) {
        res.set_header("WWW-Authenticate", "Basic realm=\"Kelvix\", charset=\"UTF-8\"");
        Plain(res, 401, "log in to see this Kelvix");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(PageHtml(), "text/html; charset=utf-8"); });
  server.Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageScript(), "text/javascript; charset=utf-8");
  });
  server.Get("/app.css", [](const httplib::Request&, httplib::Response& res) { res.set_content(PageStyle(), "text/css; charset=utf-8"); });
  // Metrics are rendered on each request; readings JSON comes from the cache, made once per
  // snapshot.
  server.Get("/metrics", [&s](const httplib::Request&, httplib::Response& res) {
    res.set_content(MetricsText(*s.store.Get()), "text/plain; version=0.0.4; charset=utf-8");
  });
  server.Get("/api/readings", [&s](const httplib::Request&, httplib::Response& res) {
    res.set_content(s.readings.Of(s.store.Get()), kJsonType);
  });
  server.Get("/api/history", [&s](const httplib::Request& req, httplib::Response& res) {
    // Without a history path the query is answered 404 before its parameters are read.
    if (s.historyPath.empty()) return Plain(res, 404, "no history is kept");
    std::multimap<std::string, std::string> params(req.params.begin(), req.params.end());
    const Answer answer = HistoryAnswer(params, s.historyPath);
    res.status = answer.status;
    res.set_content(answer.body, answer.type);
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A body already set, such as one from Plain, is kept; only empty answers get a short reason.
    if (!res.body.empty()) return;
    Plain(res, res.status, res.status == 404 ? "not found" : res.status == 414 ? "request target too long" : "bad request");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Plain(res, 500, "internal error");
  });

  // Port 0 lets bind_to_any_port pick one and return it; a failed bind gives -1, caught below.
  s.port = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (s.port <= 0) {
    error = "cannot listen on " + options.listen + ": " + std::strerror(errno);
    s.server.reset();
    return false;
  }
  // A host holding a colon is IPv6 and is bracketed in the URL.
  const bool v6 = host.find(':') != std::string::npos;
  s.url = std::string(tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(s.port) + "/";
  // Captures the server by reference, so Stop joins this thread before resetting the server.
  s.listener = std::thread([&server] { server.listen_after_bind(); });
  s.feedId = AddReadingsListener([this](const FedReadings& readings) {
    State& st = *state_;
    if (readings.list == FeedList::Regular) {
      // The cycle fell due when the interval had passed since the last one ended; the first
      // cycle after start-up has no last one, and its start was seen by Refresh.
      double start = st.cycleSeenStart;
      const double now = SecondsSinceMidnight();
      const double interval = std::atof(FMain.Text2.Text.c_str());
      // Example: last poll at 100 s, interval 30, now 140 gives start 130 and a 10 s cycle. Before
      // the interval has passed, the start Refresh saw is used; a non-numeric interval reads as 0.
      if (FMain.LastPollTime > 0 && FMain.LastPollTime + interval <= now) start = FMain.LastPollTime + interval;
      // A negative start means none was seen; a start later than now gives no duration.
      if (start >= 0 && start <= now) st.maker.CycleEnded(now - start);
      // Cleared so the next cycle's start is taken afresh by Refresh.
      st.cycleSeenStart = -1;
    }
    st.maker.Count(readings, history::EpochOfDayNumber(readings.dayNumber));
    if (!st.historyPath.empty()) st.historyBytes = FileBytes(st.historyPath);
    Refresh();
  });
  if (!historyPath.empty()) s.historyBytes = FileBytes(historyPath);
  // force builds a snapshot even if the maker's key, kept across a Stop and Start, still matches.
  s.store.Put(s.maker.Make(history::EpochOfDayNumber(DayNumberNow()), s.mqtt ? std::optional<bool>(s.mqtt()) : std::nullopt,
                           s.historyBytes, true));
  return true;
}

void WebServer::Refresh() {
  State& s = *state_;
  // Does nothing while no server runs.
  if (!s.server) return;
  // Only the first sighting is kept until the feed listener clears it.
  if (FMain.Label1.Visible && s.cycleSeenStart < 0) s.cycleSeenStart = SecondsSinceMidnight();
  const std::optional<bool> mqtt = s.mqtt ? std::optional<bool>(s.mqtt()) : std::nullopt;
  s.store.Put(s.maker.Make(history::EpochOfDayNumber(DayNumberNow()), mqtt, s.historyBytes));
}

void WebServer::Stop() {
  State& s = *state_;
  // Each step checks its own state, so Stop can run repeatedly, from the destructor and from
  // Start.
  if (s.feedId != 0) RemoveReadingsListener(s.feedId);
  s.feedId = 0;
  if (s.server) s.server->stop();
  if (s.listener.joinable()) s.listener.join();
  s.server.reset();
}

}  // namespace kelvix::web
