#pragma once
// The publisher's state behind its mutex: every topic's newest payload, the sensors listed
// and published, and the connection's progress. Its pieces: the connection thread
// (Publisher.cpp), the topics and discovery payloads (Topics.cpp) and the cleanup of
// retained topics (RetainedCleanup.cpp).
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

  std::function<void(const std::string&)> notify;
  MqttOptions options;
  BrokerAddress address;
  std::string where;  // the URL, for messages
  std::string statusTopic;
  mosquitto* mosq = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::map<std::string, Entry> latest;       // every topic ever published: its newest payload
  std::deque<std::string> queue;             // topics whose newest payload the broker lacks, each once
  std::map<std::string, std::string> named;  // config topic -> the row name it carries
  std::set<std::string> published;           // sensors published in this run, not yet cleared
  std::set<std::string> listed;              // sensors in either list, as the feed last said
  bool listsKnown = false;
  std::map<std::string, std::string> learnt;  // our retained topics found on the broker -> sensor
  std::size_t inFlight = 0;
  bool connected = false;
  bool everConnected = false;
  bool justLost = false;
  bool stopRequested = false;
  bool offlineAcked = false;
  int offlineMid = -1;
  Steady::time_point stopDeadline;
  double delay = 1.0;
  std::string lastNotice;
  std::string lastLibraryError;

  // The table and its hand-over to libmosquitto.
  void Note(const std::string& text);
  void Put(const std::string& topic, const std::string& payload);
  void Flush();

  // The topics and discovery payloads of a row.
  std::string ConfigTopic(const std::string& rom, const detail::Field& field) const;
  std::string ConfigPayload(const std::string& rom, const detail::Field& field, const std::string& rowName) const;
  void PublishRow(const FedRow& row);

  // The retained topics of sensors in no list.
  std::string OwnerOf(const std::string& topic, const std::string& payload) const;
  void ClearGhosts();
  void TakeLists(const std::vector<std::string>& roms);
  void Retained(const mosquitto_message* message);

  // The connection.
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  void Connected(int rc);
  void Disconnected(int rc);
  void Acknowledged(int mid);
  void Failed(int rc, int error);
  void Run();
};

}  // namespace kelvix::mqtt
