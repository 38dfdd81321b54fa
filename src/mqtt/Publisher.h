#pragma once
// Readings published to an MQTT broker, beside the polling. The publisher keeps the
// latest retained payload of every topic it has ever published and hands them to
// libmosquitto from a network thread of its own: a call from the polling only updates
// that table, so a broker that is down, slow or refusing costs a tick nothing. What is
// kept while the broker is away is one payload per topic (the newest), never a backlog.
//
// Topics, under PREFIX (default "kelvix"):
//   PREFIX/status                 "online"; the broker's last will says "offline"
//   PREFIX/ROM/FIELD              the reading with a decimal point (temperature, and for a
//                                 DS2438 also vdd, vad, current)
//   PREFIX/ROM/state              "ok", or "error" after a failed reading
//   homeassistant/sensor/kelvix_ROM/FIELD/config   Home Assistant discovery
// Every message is retained. Readings go at QoS 0: after a reconnection the newest payload
// of every topic is sent again, so the broker always ends up with the newest.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "feed/ReadingsFeed.h"

namespace kelvix::mqtt {

struct MqttOptions {
  std::string url;           // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
  std::string caFile;        // --mqtt-ca: certificates that sign the broker's (mqtts only)
  std::string user;          // --mqtt-user
  std::string passwordFile;  // --mqtt-password-file: the password is its first line
  std::string prefix = "kelvix";
  // Reconnection backoff: the first retry after reconnectMin seconds, doubled up to
  // reconnectMax after each failure, back to reconnectMin once connected.
  double reconnectMin = 1.0;
  double reconnectMax = 30.0;
};

struct BrokerAddress {
  bool tls = false;
  std::string host;
  int port = 0;
};

// Reads an mqtt:// or mqtts:// URL. On a bad one returns false with the reason in error.
bool ParseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error);

// The fields a row's values are published under, in the order of the row's value slots:
// {"temperature"} for a DS18B20 or DS18S20, {"temperature", "vdd", "vad", "current"} for a
// DS2438, none for any other family.
std::vector<std::string> FieldsOfRom(const std::string& rom);

class Publisher {
 public:
  // notify receives the messages for the operator ("MQTT: ..."), from any thread.
  explicit Publisher(std::function<void(const std::string&)> notify);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Checks the options, reads the password and starts the network thread, which connects
  // and reconnects by itself. Returns false with one message naming the problem in error
  // (a bad URL, an unreadable password file, a CA file missing); nothing is started then.
  bool Start(const MqttOptions& options, std::string& error);
  // Publishes "offline", disconnects and ends the network thread (waits at most about a
  // second for the broker).
  void Stop();

  // The readings of one regular cycle or one special pass. Never waits for the network.
  void Publish(const FedReadings& readings);

  // What is kept for the broker: topics known, and those not yet handed to it.
  std::size_t TopicCount() const;
  std::size_t PendingCount() const;
  bool Connected() const;

  // Cuts the connection without a DISCONNECT, as a crash or a pulled cable would (the
  // broker then sends the last will); the network thread reconnects as after any loss.
  void DropConnection();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The program's publisher: started from the command line's options and fed every reading
// that reaches a result log. A problem with the options (a bad URL, an unreadable password
// file) is posted as a notice and nothing is published; the polling goes on either way.
class FeedPublisher {
 public:
  explicit FeedPublisher(const MqttOptions& options);
  ~FeedPublisher();  // stops feeding, says "offline" and disconnects
  FeedPublisher(const FeedPublisher&) = delete;
  FeedPublisher& operator=(const FeedPublisher&) = delete;
  bool Running() const { return listener_ != 0; }
  // Whether the broker connection is up now; from any thread.
  bool Connected() const { return publisher_.Connected(); }

 private:
  Publisher publisher_;
  int listener_ = 0;
};

}  // namespace kelvix::mqtt
