#pragma once
// Readings published to an MQTT broker, beside the polling. The publisher keeps the
// latest retained payload of every topic it has ever published and hands them to
// libmosquitto from a network thread of its own: a call from the polling only updates
// that table, so a broker that is down, slow or refusing costs a tick nothing. What is
// kept while the broker is away is one payload per topic (the newest), never a backlog.
//
// Topics, under PREFIX (default "kelvix") and NODE (default: the machine's host name), so
// that many nodes share one broker without touching each other's topics:
//   PREFIX/NODE/status            "online"; the broker's last will says "offline"
//   PREFIX/NODE/ROM/FIELD         the reading with a decimal point (temperature, and for a
//                                 DS2438 also vdd, vad, current)
//   PREFIX/NODE/ROM/state         "ok", or "error" after a failed reading
//   PREFIX/NODE/line              "noisy" or "clean": the 1-Wire line's state, once it
//                                 was judged noisy (and again when clean)
//   DISCOVERY/sensor/kelvix_ROM/FIELD/config   Home Assistant discovery (DISCOVERY:
//                                 default "homeassistant"; none when it is off), one
//                                 entity a sensor's field whichever node reads it
//   DISCOVERY/binary_sensor/kelvix_node_P_NODE/{status,line}/config   the node's own
//                                 device ("Kelvix on NODE"), which the sensors' devices are
//                                 reached through
// Every message is retained. Readings go at QoS 0: after a reconnection the newest payload
// of every topic is sent again, so the broker always ends up with the newest.
//
// What the broker keeps is what a subscriber should believe: each sensor's entities are
// available only while its node is online and the sensor's own state is "ok"; a sensor
// that leaves both lists has this node's retained topics of it emptied (which deletes
// them, and its entities in Home Assistant when this node holds them), and so has one that
// an earlier run left behind: at every connection the publisher reads back its own
// retained topics. Another node's topics are never emptied; a sensor's config is sent by
// one node at a time (Claims.cpp); the topics of the layout before nodes (PREFIX/ROM/...)
// are emptied once for the sensors this node publishes.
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
  // The node's part of the topic tree: letters, digits, "-" and "_"; empty: HostNodeName().
  std::string node;
  // First level of the Home Assistant discovery topics; empty: no discovery configs.
  std::string discoveryPrefix = "homeassistant";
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

// Reads an mqtt:// or mqtts:// URL. On a bad one returns false with the reason in error,
// which shows the URL without any password in it.
bool ParseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error);

// The machine's host name as a node name: up to its first dot, any character but letters,
// digits, "-" and "_" made "-", at most 64 characters; "kelvix" when the host has no name.
std::string HostNodeName();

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
  // The line's state ("noisy" or "clean") on PREFIX/NODE/line. Never waits for the network.
  void PublishLineState(const std::string& state);

  // What is kept for the broker: topics known (an emptied one counts until it is sent),
  // and those not yet handed to it.
  std::size_t TopicCount() const;
  std::size_t PendingCount() const;
  // Whether the broker has taken the connection now; safe from any thread.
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
  // Whether the broker holds the connection now; safe from any thread (for a metric).
  bool Connected() const { return publisher_.Connected(); }

 private:
  Publisher publisher_;
  int listener_ = 0;
  int lineListener_ = 0;
};

}  // namespace kelvix::mqtt
