// The publisher's connection: the options checked at the start, and the network thread
// that connects, hands the table to libmosquitto, reconnects and says goodbye.
#include "mqtt/Publisher.h"

#include <mosquitto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "mqtt/PublisherState.h"

namespace kelvix::mqtt {
using detail::IdPart;
using detail::IsNodeName;

namespace {

// Readings go at QoS 0: a message lost with a connection is made good by the resend of
// every topic's newest payload after reconnecting, whereas QoS 1 would have libmosquitto
// resend its own older copies after ours, and a stale value would win. The will is QoS 1.
constexpr int kQos = 0;
constexpr int kWillQos = 1;
constexpr int kKeepAliveSeconds = 30;
// Messages handed to libmosquitto and not yet written to the socket. A broker that takes
// them slowly holds the rest back in our table (one payload a topic), so neither our table
// nor libmosquitto's queue grows with the time the broker lags.
constexpr std::size_t kMaxInFlight = 400;
constexpr auto kStopWait = std::chrono::milliseconds(1000);
// The network thread's turn: new readings wait at most this long before they are sent.
constexpr int kLoopMs = 50;
constexpr const char* kSystemCertificates = "/etc/ssl/certs";
// A broker that lets the node publish but not read its topics back never echoes its
// "online": after this long the node goes on as if the broker kept nothing.
constexpr auto kSyncWait = std::chrono::seconds(3);
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

std::once_flag libraryReady;

}  // namespace

// Under the lock.
void Publisher::State::Note(const std::string& text) {
  if (text == lastNotice) return;  // a retry that fails as the last one did says nothing new
  lastNotice = text;
  if (notify) notify("MQTT: " + text);
}

void Publisher::State::Put(const std::string& topic, const std::string& payload) {
  Entry& entry = latest[topic];
  entry.payload = payload;
  if (entry.pending) return;
  entry.pending = true;
  queue.push_back(topic);
}

void Publisher::State::Flush() {
  if (!connected || stopRequested) return;
  while (!queue.empty() && inFlight < kMaxInFlight) {
    const std::string topic = queue.front();
    auto it = latest.find(topic);
    queue.pop_front();
    if (it == latest.end()) continue;
    it->second.pending = false;
    const std::string& payload = it->second.payload;
    const int rc = mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     kQos, true);
    if (rc == MOSQ_ERR_NO_CONN) {
      // The connection is going; the topic waits for the next one.
      it->second.pending = true;
      queue.push_front(topic);
      return;
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      ++inFlight;
      if (topic == statusTopic && payload == "online") ++onlineSent;
    }
    // Anything else (a payload the library refuses) would refuse again: it is dropped
    // rather than holding up every topic behind it.
  }
}

// --- libmosquitto's callbacks, on the network thread ---
void Publisher::State::OnConnect(mosquitto*, void* self, int rc) { static_cast<State*>(self)->Connected(rc); }
void Publisher::State::OnDisconnect(mosquitto*, void* self, int rc) { static_cast<State*>(self)->Disconnected(rc); }
void Publisher::State::OnPublish(mosquitto*, void* self, int mid) { static_cast<State*>(self)->Acknowledged(mid); }
void Publisher::State::OnUnsubscribe(mosquitto*, void* self, int mid) { static_cast<State*>(self)->Unsubscribed(mid); }
void Publisher::State::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  static_cast<State*>(self)->Heard(message);
}
void Publisher::State::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (!(level & MOSQ_LOG_ERR) || !text) return;
  auto* state = static_cast<State*>(self);
  const std::lock_guard<std::mutex> lock(state->mutex);
  state->lastLibraryError = text;
}

void Publisher::State::Connected(int rc) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (rc != 0) {
    std::string who = options.user.empty() ? "" : " of user \"" + options.user + "\"";
    std::string reason = mosquitto_connack_string(rc);
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    Note("the broker at " + where + " refused the login" + who + ": " + reason + "; retrying");
    return;
  }
  connected = true;
  delay = options.reconnectMin;
  inFlight = 0;
  // Read back what the broker keeps: this node's topics, to clear what belongs to no
  // listed sensor (left by an earlier run, or removed while the broker was away); the old
  // layout's and the neighbours' status (PREFIX/+/+); every node's sensor states; and the
  // sensors' discovery configs, to know who holds each. The subscriptions go before the
  // first publication, so the node's own "online" comes back after all retained topics.
  synced = false;
  onlineSent = 0;
  connectedAt = Steady::now();
  for (auto& [topic, view] : configs) view.holder = Holder::Unknown;
  subscriptions = {nodeBase + "+/+", options.prefix + "/+/+", options.prefix + "/+/+/state"};
  if (!options.discoveryPrefix.empty()) subscriptions.push_back(options.discoveryPrefix + "/sensor/+/+/config");
  for (const std::string& pattern : subscriptions) mosquitto_subscribe(mosq, nullptr, pattern.c_str(), 0);
  // The broker may have lost its retained messages (restarted without persistence):
  // everything known goes again, newest payloads only, availability first. The sensors'
  // configs wait until the broker has said who holds them.
  latest[statusTopic].payload = "online";
  queue.assign(1, statusTopic);
  for (auto& [topic, entry] : latest) {
    entry.pending = false;
    if (topic == statusTopic || configs.count(topic)) continue;
    entry.pending = true;
    queue.push_back(topic);
  }
  latest[statusTopic].pending = true;
  Note(everConnected ? "the broker at " + where + " is back; publishing again"
                     : "connected to the broker at " + where + " as node \"" + options.node + "\"");
  everConnected = true;
  Flush();
}

void Publisher::State::Disconnected(int rc) {
  const std::lock_guard<std::mutex> lock(mutex);
  const bool was = connected;
  connected = false;
  synced = false;
  inFlight = 0;
  if (rc != 0 && was && !stopRequested) {
    justLost = true;
    Note("lost the broker at " + where + "; readings are kept (the newest of each) until it is back");
  }
}

void Publisher::State::Unsubscribed(int mid) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (stopRequested && mid == unsubscribeMid) SayOffline();
}

// At QoS 1, so that its acknowledgement says the broker has it before the connection ends.
void Publisher::State::SayOffline() {
  mosquitto_publish(mosq, &offlineMid, statusTopic.c_str(), 7, "offline", kWillQos, true);
}

void Publisher::State::Acknowledged(int mid) {
  const std::lock_guard<std::mutex> lock(mutex);
  if (inFlight > 0) --inFlight;
  if (stopRequested && mid == offlineMid) {
    offlineAcked = true;
    return;
  }
  Flush();
}

// A connection attempt or the running connection failed (under the lock).
void Publisher::State::Failed(int rc, int error) {
  if (justLost) {  // said already
    justLost = false;
    return;
  }
  if (rc == MOSQ_ERR_CONN_REFUSED) return;  // the refusal was reported with its reason
  std::string reason;
  if (rc == MOSQ_ERR_ERRNO)
    reason = std::strerror(error);
  else if (rc == MOSQ_ERR_TLS && !lastLibraryError.empty())
    reason = "TLS failed: " + lastLibraryError;
  else
    reason = mosquitto_strerror(rc);
  Note("cannot reach the broker at " + where + ": " + reason + "; retrying");
}

void Publisher::State::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (stopRequested && (!connected || offlineAcked || Steady::now() >= stopDeadline)) break;
    lock.unlock();
    int rc = MOSQ_ERR_SUCCESS;
    int error = 0;
    if (mosquitto_socket(mosq) < 0) {
      errno = 0;
      rc = mosquitto_connect_async(mosq, address.host.c_str(), address.port, kKeepAliveSeconds);
      error = errno;
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      errno = 0;
      rc = mosquitto_loop(mosq, kLoopMs, 1);
      error = errno;
    }
    lock.lock();
    if (rc == MOSQ_ERR_SUCCESS) {
      if (connected && !synced && Steady::now() - connectedAt >= kSyncWait) Synced();
      // What the polling handed over since the last turn goes out from here, so the
      // polling thread never waits on the client library.
      Flush();
      continue;
    }
    if (stopRequested) break;
    Failed(rc, error);
    const double wait = delay;
    delay = std::min(delay * 2, options.reconnectMax);
    wake.wait_for(lock, std::chrono::duration<double>(wait), [this] { return stopRequested; });
  }
  lock.unlock();
  if (mosquitto_socket(mosq) >= 0) {
    mosquitto_disconnect(mosq);
    const auto deadline = Steady::now() + kStopWait;
    while (mosquitto_socket(mosq) >= 0 && Steady::now() < deadline)
      if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
  }
}

Publisher::Publisher(std::function<void(const std::string&)> notify) : state_(std::make_unique<State>()) {
  state_->notify = std::move(notify);
}

Publisher::~Publisher() {
  Stop();
  if (state_->mosq) mosquitto_destroy(state_->mosq);
}

bool Publisher::Start(const MqttOptions& options, std::string& error) {
  State& s = *state_;
  if (s.mosq) {
    error = "the publisher is running already";
    return false;
  }
  BrokerAddress address;
  if (!ParseBrokerUrl(options.url, address, error)) return false;
  if (options.prefix.empty() || options.prefix.find_first_of("+#") != std::string::npos ||
      options.prefix.front() == '/' || options.prefix.back() == '/') {
    error = "bad topic prefix \"" + options.prefix + "\": it must not be empty, hold + or #, or begin or end with /";
    return false;
  }
  const std::string node = options.node.empty() ? HostNodeName() : options.node;
  if (!IsNodeName(node)) {
    error = "bad node name \"" + node + "\": it must be 1 to 64 letters, digits, - or _";
    return false;
  }
  const std::string& discovery = options.discoveryPrefix;
  if (!discovery.empty() && (discovery.find_first_of("+#") != std::string::npos || discovery.front() == '/' ||
                             discovery.back() == '/')) {
    error = "bad discovery prefix \"" + discovery + "\": it must not hold + or #, or begin or end with /";
    return false;
  }
  if (!options.caFile.empty() && !address.tls) {
    error = "--mqtt-ca is for an mqtts:// broker; " + options.url + " is not encrypted";
    return false;
  }
  if (!options.passwordFile.empty() && options.user.empty()) {
    error = "--mqtt-password-file needs --mqtt-user";
    return false;
  }
  std::string password;
  if (!options.passwordFile.empty()) {
    std::ifstream in(options.passwordFile);
    if (!in || !std::getline(in, password)) {
      const int why = errno;
      error = "cannot read the MQTT password file " + options.passwordFile + ": " +
              (in.is_open() ? std::string("it is empty") : std::string(std::strerror(why)));
      return false;
    }
    password = Trimmed(std::move(password));
    if (password.empty()) {
      error = "the MQTT password file " + options.passwordFile + " holds no password on its first line";
      return false;
    }
  }

  std::call_once(libraryReady, [] { mosquitto_lib_init(); });
  // Unique per publisher: a broker drops the older of two connections with one id.
  static std::atomic<int> publishers{0};
  const std::string clientId = "kelvix-" + node + "-" + std::to_string(::getpid()) + "-" + std::to_string(++publishers);
  mosquitto* mosq = mosquitto_new(clientId.c_str(), true, &s);
  if (!mosq) {
    Wipe(password);
    error = "cannot create the MQTT client: " + std::string(std::strerror(errno));
    return false;
  }
  const auto fail = [&](const std::string& why) {
    Wipe(password);
    mosquitto_destroy(mosq);
    error = why;
    return false;
  };
  mosquitto_threaded_set(mosq, true);
  s.nodeBase = options.prefix + "/" + node + "/";
  s.statusTopic = s.nodeBase + "status";
  s.nodeDevice = "kelvix_node_" + IdPart(options.prefix) + "_" + node;
  if (mosquitto_will_set(mosq, s.statusTopic.c_str(), 7, "offline", kWillQos, true) != MOSQ_ERR_SUCCESS)
    return fail("bad topic prefix \"" + options.prefix + "\"");
  if (!options.user.empty() &&
      mosquitto_username_pw_set(mosq, options.user.c_str(), password.empty() ? nullptr : password.c_str()) !=
          MOSQ_ERR_SUCCESS)
    return fail("bad MQTT user name \"" + options.user + "\"");
  Wipe(password);
  if (address.tls) {
    const int rc = options.caFile.empty() ? mosquitto_tls_set(mosq, nullptr, kSystemCertificates, nullptr, nullptr, nullptr)
                                          : mosquitto_tls_set(mosq, options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      return fail(options.caFile.empty() ? std::string("cannot use the system's certificates in ") + kSystemCertificates
                                         : "cannot read the CA file " + options.caFile);
  }
  mosquitto_connect_callback_set(mosq, &State::OnConnect);
  mosquitto_disconnect_callback_set(mosq, &State::OnDisconnect);
  mosquitto_publish_callback_set(mosq, &State::OnPublish);
  mosquitto_unsubscribe_callback_set(mosq, &State::OnUnsubscribe);
  mosquitto_message_callback_set(mosq, &State::OnMessage);
  mosquitto_log_callback_set(mosq, &State::OnLog);

  s.options = options;
  s.options.node = node;
  s.options.reconnectMin = std::max(0.01, options.reconnectMin);
  s.options.reconnectMax = std::max(s.options.reconnectMin, options.reconnectMax);
  s.delay = s.options.reconnectMin;
  s.address = address;
  s.where = options.url;
  s.mosq = mosq;
  s.PublishNodeConfigs();
  s.thread = std::thread([&s] { s.Run(); });
  return true;
}

void Publisher::Stop() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.stopRequested = true;
    s.stopDeadline = State::Steady::now() + kStopWait;
    if (s.connected) {
      // A clean goodbye: the last will is for a monitor that vanished. Nothing may still be
      // coming in when the connection closes: a socket closed with messages unread is
      // reset, and the broker may then lose the goodbye and send the will as well. So the
      // subscriptions end first, and "offline" follows their acknowledgement.
      s.latest[s.statusTopic].payload = "offline";
      std::vector<char*> patterns;
      for (std::string& pattern : s.subscriptions) patterns.push_back(pattern.data());
      if (patterns.empty() || mosquitto_unsubscribe_multiple(s.mosq, &s.unsubscribeMid, static_cast<int>(patterns.size()),
                                                             patterns.data(), nullptr) != MOSQ_ERR_SUCCESS)
        s.SayOffline();
    }
  }
  s.wake.notify_all();
  s.thread.join();
}

void Publisher::Publish(const FedReadings& readings) {
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.mosq || s.stopRequested) return;
  for (const FedRow& row : readings.rows) s.PublishRow(row);
  // Readings without the lists beside them (not from the feed) leave the lists unknown.
  if (!readings.listedRoms.empty() || readings.rows.empty()) {
    std::vector<std::string> roms = readings.listedRoms;
    for (const FedRow& row : readings.rows) roms.push_back(row.rom);
    s.TakeLists(roms);
  }
  s.TellYielded();
}

void Publisher::PublishLineState(const std::string& state) {
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.mosq || s.stopRequested) return;
  s.Put(s.nodeBase + "line", state);
}

std::size_t Publisher::TopicCount() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->latest.size();
}

std::size_t Publisher::PendingCount() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->queue.size();
}

bool Publisher::Connected() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->connected;
}

void Publisher::DropConnection() {
  if (!state_->mosq) return;
  const int fd = mosquitto_socket(state_->mosq);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

FeedPublisher::FeedPublisher(const MqttOptions& options) : publisher_([](const std::string& text) { PostNotice(text); }) {
  std::string error;
  if (!publisher_.Start(options, error)) {
    PostNotice("MQTT: " + error + "; nothing is published");
    return;
  }
  listener_ = AddReadingsListener([this](const FedReadings& readings) { publisher_.Publish(readings); });
  lineListener_ = AddLineStateListener(
      [this](bool noisy, const std::string&) { publisher_.PublishLineState(noisy ? "noisy" : "clean"); });
}

FeedPublisher::~FeedPublisher() {
  if (lineListener_) RemoveLineStateListener(lineListener_);
  if (listener_) RemoveReadingsListener(listener_);
  publisher_.Stop();
}

}  // namespace kelvix::mqtt
