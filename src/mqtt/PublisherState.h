#pragma once
// The publisher's state behind its mutex: every topic's newest payload, the sensors listed
// and published, what the broker holds of the node's and its neighbours' topics, and the
// connection's progress. Its pieces: the connection thread (Publisher.cpp), the topics and
// discovery payloads (Topics.cpp), who holds each sensor's discovery config (Claims.cpp)
// and the cleanup of retained topics (RetainedCleanup.cpp).
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feed/ReadingsFeed.h"
#include "mqtt/Publisher.h"
#include "mqtt/Topics.h"

namespace kelvix::mqtt {

struct Publisher::State {
  using Steady = std::chrono::steady_clock;
  struct Entry {
    std::string payload;
    bool pending = false;
  };
  // Who the broker's copy of a sensor's discovery config belongs to, from its state topic.
  enum class Holder {
    Unknown,    // not read back yet in this connection
    None,       // no config (never sent, or emptied)
    Mine,       // this node's: PREFIX/NODE/ROM/FIELD
    OldLayout,  // the layout before nodes: PREFIX/ROM/FIELD, under this prefix
    Neighbour,  // another node under this prefix: PREFIX/OTHER/ROM/FIELD
    Stranger,   // anything else: another prefix, another program
  };
  struct ConfigView {
    std::string rom;
    Holder holder = Holder::Unknown;
    std::string owner;    // the neighbour's node name
    std::string payload;  // the broker's payload, as last heard
  };

  std::function<void(const std::string&)> notify;
  MqttOptions options;
  BrokerAddress address;
  std::string where;  // the URL, for messages
  std::string nodeBase;     // PREFIX/NODE/: every topic of this node but the configs
  std::string statusTopic;  // PREFIX/NODE/status
  std::string nodeDevice;   // the node's Home Assistant device identifier
  mosquitto* mosq = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::map<std::string, Entry> latest;       // every topic ever published: its newest payload
  std::deque<std::string> queue;             // topics whose newest payload the broker lacks, each once
  std::map<std::string, std::string> named;  // config topic -> the row name its payload carries
  std::set<std::string> published;           // sensors published in this run, not yet cleared
  std::set<std::string> listed;              // sensors in either list, as the feed last said
  bool listsKnown = false;
  bool ghostsToCheck = false;  // a sensor published for the first time since the last look
  std::map<std::string, std::string> learnt;     // this node's retained topics found on the broker -> sensor
  std::map<std::string, std::string> oldTopics;  // old-layout value and state topics found -> sensor
  // Sensors' discovery configs: what the broker holds (config topic -> view); the payload
  // this node would send waits in `latest`, not queued, until the node may send it.
  std::map<std::string, ConfigView> configs;
  std::map<std::string, std::string> neighbourStatus;  // node -> "online"/"offline" (same prefix)
  std::map<std::string, std::string> neighbourState;   // "NODE/ROM" -> "ok"/"error"
  std::set<std::string> yielded;  // sensors whose entity another publisher holds (told once)
  std::map<std::string, std::vector<std::string>> toTell;  // holder node ("": not a node) -> sensors
  // The broker's retained topics are all in once the node's own "online" comes back live.
  bool synced = false;
  int onlineSent = 0;  // "online" sent on the status topic and not yet heard back
  Steady::time_point connectedAt;
  bool clashTold = false;
  std::size_t inFlight = 0;
  bool connected = false;
  bool everConnected = false;
  bool justLost = false;
  bool stopRequested = false;
  bool offlineAcked = false;
  int offlineMid = -1;
  int unsubscribeMid = -1;
  std::vector<std::string> subscriptions;  // the patterns subscribed to now
  Steady::time_point stopDeadline;
  double delay = 1.0;
  std::string lastNotice;
  std::string lastLibraryError;

  // The table and its hand-over to libmosquitto.
  void Note(const std::string& text);
  void Put(const std::string& topic, const std::string& payload);
  void Flush();

  // The topics and discovery payloads of a row, and the node's own entities.
  std::string ConfigTopic(const std::string& rom, const detail::Field& field) const;
  std::string ConfigPayload(const std::string& rom, const detail::Field& field, const std::string& rowName) const;
  void PublishNodeConfigs();
  void PublishRow(const FedRow& row);

  // Who may send a sensor's discovery config (Claims.cpp).
  void HearConfig(const std::string& topic, const std::string& payload);
  bool MaySend(const ConfigView& view) const;
  bool NeighbourPublishes(const std::string& rom) const;
  void Claim(const std::string& topic);
  void ClaimAll();
  void TellYielded();
  void ClaimRom(const std::string& rom);
  void HearNeighbour(const std::string& topic, const std::string& payload);
  void HearOwnStatus(const std::string& payload, bool retained);
  void Synced();

  // The retained topics of sensors in no list, and of the old layout.
  std::string OwnSensorOf(const std::string& topic) const;
  std::string OldSensorOf(const std::string& topic) const;
  void ClearGhosts();
  void TakeLists(const std::vector<std::string>& roms);
  void Heard(const mosquitto_message* message);

  // The connection.
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnUnsubscribe(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  void Connected(int rc);
  void Disconnected(int rc);
  void Acknowledged(int mid);
  void Unsubscribed(int mid);
  void SayOffline();
  void Failed(int rc, int error);
  void Run();
};

}  // namespace kelvix::mqtt
