// The cleanup of retained topics. A node empties only what is its own: the topics under
// PREFIX/NODE of a sensor that is in none of its lists (whether this run published them or
// the broker kept them from an earlier one) and the discovery configs the broker holds
// from this node for such a sensor. The topics the layout before nodes left (PREFIX/ROM/...)
// are emptied for the sensors this node publishes, once their configs are its own; other
// nodes' topics, under this prefix or another, are never touched.
#include <set>
#include <string>
#include <vector>

#include "mqtt/PublisherState.h"

namespace kelvix::mqtt {
using namespace detail;

namespace {

// The sensor of "ROM/LEVEL" (no further level), or empty.
std::string SensorOfLevels(const std::string& rest) {
  const auto slash = rest.find('/');
  if (slash != 16 || !IsRom(rest.substr(0, 16)) || rest.find('/', slash + 1) != std::string::npos) return "";
  return rest.substr(0, 16);
}

}  // namespace

// PREFIX/NODE/ROM/LEVEL: one of this node's sensor topics.
std::string Publisher::State::OwnSensorOf(const std::string& topic) const {
  if (topic.rfind(nodeBase, 0) != 0) return "";
  return SensorOfLevels(topic.substr(nodeBase.size()));
}

// PREFIX/ROM/FIELD or PREFIX/ROM/state: a sensor topic of the layout before nodes. Only a
// field of the ROM's family counts, so no node's PREFIX/NODE/status or /line is taken for one.
std::string Publisher::State::OldSensorOf(const std::string& topic) const {
  const std::string mine = options.prefix + "/";
  if (topic.rfind(mine, 0) != 0) return "";
  const std::string rom = SensorOfLevels(topic.substr(mine.size()));
  if (rom.empty()) return "";
  const std::string level = topic.substr(mine.size() + 17);
  if (level == "state") return rom;
  for (const std::string& field : FieldsOfRom(rom))
    if (level == field) return rom;
  return "";
}

// Nothing is cleared before the lists are known.
void Publisher::State::ClearGhosts() {
  if (!listsKnown) return;
  for (auto it = published.begin(); it != published.end();) {
    if (listed.count(*it)) {
      ++it;
      continue;
    }
    const std::string base = nodeBase + *it + "/";
    for (auto& [topic, entry] : latest)
      if (!entry.payload.empty() && topic.rfind(base, 0) == 0) Put(topic, "");
    it = published.erase(it);
  }
  for (auto& [topic, view] : configs) {
    if (listed.count(view.rom)) continue;
    named.erase(topic);
    if (view.holder != Holder::Mine || NeighbourPublishes(view.rom)) continue;
    // Emptied on the broker; the payload kept for a later claim goes with it.
    view.holder = Holder::None;
    view.payload.clear();
    Put(topic, "");
  }
  for (auto it = learnt.begin(); it != learnt.end();) {
    if (listed.count(it->second)) {
      ++it;
      continue;
    }
    auto known = latest.find(it->first);
    if (known == latest.end() || !known->second.payload.empty()) Put(it->first, "");
    it = learnt.erase(it);
  }
  // The old layout's topics of a sensor this node now publishes in its own part: its
  // config has been claimed first (same queue, earlier), so Home Assistant follows the
  // new topics before the old ones go.
  if (!synced) return;
  for (auto it = oldTopics.begin(); it != oldTopics.end();) {
    if (!published.count(it->second)) {
      ++it;
      continue;
    }
    Put(it->first, "");
    it = oldTopics.erase(it);
  }
}

// Every cycle and pass says the lists; the retained topics are looked through again only
// when they changed or a sensor was published for the first time in this run (what the
// broker tells is looked at as it comes).
void Publisher::State::TakeLists(const std::vector<std::string>& roms) {
  std::set<std::string> now(roms.begin(), roms.end());
  if (listsKnown && now == listed && !ghostsToCheck) return;
  listed = std::move(now);
  listsKnown = true;
  ghostsToCheck = false;
  ClearGhosts();
}

// Everything the subscriptions bring: retained messages tell what the broker keeps (an
// empty one is a deletion); live ones on the configs and on the neighbours' status and
// state topics tell who holds what now.
void Publisher::State::Heard(const mosquitto_message* message) {
  if (!message || !message->topic) return;
  const std::string topic = message->topic;
  const std::string payload = message->payloadlen > 0 ? std::string(static_cast<const char*>(message->payload),
                                                                    static_cast<std::size_t>(message->payloadlen))
                                                      : std::string();
  const std::lock_guard<std::mutex> lock(mutex);
  if (topic == statusTopic) {
    HearOwnStatus(payload, message->retain);
  } else if (!options.discoveryPrefix.empty() && topic.rfind(options.discoveryPrefix + "/", 0) == 0) {
    HearConfig(topic, payload);
  } else if (const std::string own = OwnSensorOf(topic); !own.empty()) {
    if (!message->retain || payload.empty() || listed.count(own)) return;
    learnt[topic] = own;
    ClearGhosts();
  } else if (const std::string old = OldSensorOf(topic); !old.empty()) {
    if (!message->retain || payload.empty()) return;
    oldTopics[topic] = old;
    ClearGhosts();
  } else if (topic.rfind(options.prefix + "/", 0) == 0) {
    HearNeighbour(topic, payload);
  }
  TellYielded();
  Flush();
}

}  // namespace kelvix::mqtt
