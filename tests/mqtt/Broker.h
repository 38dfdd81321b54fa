#pragma once
// A real MQTT broker for the tests: Debian's mosquitto, started on free loopback ports with
// a configuration written here: a password file (anonymous clients refused), a plain
// listener and a TLS listener whose throwaway certificates openssl makes at test time. And
// a subscriber over libmosquitto that records what arrives. Every wait is bounded.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvix::testing {

using Seconds = std::chrono::duration<double>;

// Polls cond until it holds or the deadline passes; the poll interval is short and the
// wait ends as soon as the condition is met.
inline bool WaitUntil(const std::function<bool()>& cond, double seconds = 5.0) {
  const auto deadline = std::chrono::steady_clock::now() + Seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string FindMosquitto() {
  for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"})
    if (::access(path, X_OK) == 0) return path;
  return "";
}

inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Whether the loopback interface has ::1 (the kernel lists it with interface index 1 name lo).
inline bool HasIpv6Loopback() {
  std::ifstream in("/proc/net/if_inet6");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("00000000000000000000000000000001", 0) == 0) return true;
  return false;
}

class Broker {
 public:
  static constexpr const char* kUser = "kelvix";
  static constexpr const char* kPassword = "Tr0ub4dor-and-3";

  explicit Broker(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    port = FreeLoopbackPort();
    tlsPort = FreeLoopbackPort();
    ok_ = Run("mosquitto_passwd -b -c " + Path("passwd") + " " + kUser + " " + kPassword) == 0 && MakeCertificates();
    std::ofstream conf(Path("mosquitto.conf"));
    conf << "per_listener_settings false\n"
         << "allow_anonymous false\n"
         << "password_file " << Path("passwd") << "\n"
         << "persistence false\n"
         << "log_dest file " << Path("broker.log") << "\n"
         << (::geteuid() == 0 ? "user root\n" : "")
         << "listener " << port << " 127.0.0.1\n"
         << "listener " << tlsPort << " 127.0.0.1\n"
         << "cafile " << Path("ca.crt") << "\n"
         << "certfile " << Path("server.crt") << "\n"
         << "keyfile " << Path("server.key") << "\n";
    // The TLS URL names localhost, which an installed system's /etc/hosts gives as ::1 too
    // (often first): where the machine has an IPv6 loopback the broker answers there as well.
    if (HasIpv6Loopback())
      conf << "listener " << tlsPort << " ::1\n"
           << "cafile " << Path("ca.crt") << "\n"
           << "certfile " << Path("server.crt") << "\n"
           << "keyfile " << Path("server.key") << "\n";
  }
  ~Broker() { Stop(); }

  // Whether the password file and the certificates could be made.
  bool Ready() const { return ok_; }

  bool Start() {
    const std::string program = FindMosquitto();
    const std::string conf = Path("mosquitto.conf");
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-c"), const_cast<char*>(conf.c_str()),
                            nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    return WaitUntil([this] { return PortAccepts(port) && PortAccepts(tlsPort); });
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port); }
  std::string TlsUrl() const { return "mqtts://localhost:" + std::to_string(tlsPort); }

  int port = 0;
  int tlsPort = 0;

 private:
  bool MakeCertificates() {
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(Path("san.cnf")) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    return Run("openssl req -x509 " + key + " -keyout " + Path("ca.key") + " -out " + Path("ca.crt") +
               " -days 2 -subj /CN=kelvix-test-ca") == 0 &&
           Run("openssl req " + key + " -keyout " + Path("server.key") + " -out " + Path("server.csr") +
               " -subj /CN=localhost") == 0 &&
           Run("openssl x509 -req -in " + Path("server.csr") + " -CA " + Path("ca.crt") + " -CAkey " + Path("ca.key") +
               " -CAcreateserial -out " + Path("server.crt") + " -days 2 -extfile " + Path("san.cnf")) == 0 &&
           Run("openssl req -x509 " + key + " -keyout " + Path("other.key") + " -out " + Path("other-ca.crt") +
               " -days 2 -subj /CN=someone-else") == 0;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// Subscribes to every topic and keeps what arrives, in order.
class Subscriber {
 public:
  Subscriber(int port, const std::string& user = Broker::kUser, const std::string& password = Broker::kPassword) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      const std::lock_guard<std::mutex> lock(s->mutex_);
      s->subscribed_ = true;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      const std::lock_guard<std::mutex> lock(s->mutex_);
      s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                              m->retain});
    });
    mosquitto_connect(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
  }
  ~Subscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }

  bool WaitSubscribed() {
    return WaitUntil([this] {
      const std::lock_guard<std::mutex> lock(mutex_);
      return subscribed_;
    });
  }

  std::vector<Message> Messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  // The last message on the topic, if any.
  std::optional<Message> Last(const std::string& topic) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
      if (it->topic == topic) return *it;
    return std::nullopt;
  }

  // Waits for the topic's last payload to be the given one.
  bool WaitFor(const std::string& topic, const std::string& payload, double seconds = 5.0) const {
    return WaitUntil([&] {
      const auto last = Last(topic);
      return last && last->payload == payload;
    }, seconds);
  }

 private:
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

}  // namespace kelvix::testing
