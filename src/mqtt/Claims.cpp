// Who sends a sensor's discovery config. A sensor is one entity in Home Assistant, keyed by
// its ROM, whichever node reads it; its config topic is therefore shared by every node that
// lists the sensor (two nodes on copies of one network, or a probe moved to another bus).
// The broker's copy names its holder in its state topic. A node sends its own config only
// where the broker holds none, holds this node's, or holds one of the layout before nodes
// (replaced in place, so the entity and its history stay); a neighbour's is left to it
// while that neighbour is online and its reading of the sensor is as good as this node's.
// Every node hears the broker's copies in the broker's order, so all agree on the holder.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mqtt/PublisherState.h"

namespace kelvix::mqtt {
using namespace detail;

namespace {

// "A/B/C" -> {"A", "B", "C"}.
std::vector<std::string> Levels(const std::string& text) {
  std::vector<std::string> levels(1);
  for (char c : text) {
    if (c == '/')
      levels.emplace_back();
    else
      levels.back() += c;
  }
  return levels;
}

}  // namespace

void Publisher::State::HearConfig(const std::string& topic, const std::string& payload) {
  const std::string configs0 = options.discoveryPrefix + "/sensor/kelvix_";
  if (options.discoveryPrefix.empty() || topic.rfind(configs0, 0) != 0) return;
  const std::string rom = topic.substr(configs0.size(), 16);
  if (!IsRom(rom)) return;
  ConfigView& view = configs[topic];
  view.rom = rom;
  view.payload = payload;
  view.owner.clear();
  view.holder = Holder::Stranger;
  if (payload.empty()) {
    view.holder = Holder::None;
  } else {
    const nlohmann::json config = nlohmann::json::parse(payload, nullptr, false);
    const std::string stateTopic = config.is_object() && config.contains("state_topic") && config["state_topic"].is_string()
                                       ? config["state_topic"].get<std::string>()
                                       : std::string();
    const std::string mine = options.prefix + "/";
    if (stateTopic.rfind(nodeBase, 0) == 0) {
      view.holder = Holder::Mine;
    } else if (stateTopic.rfind(mine, 0) == 0) {
      const std::vector<std::string> levels = Levels(stateTopic.substr(mine.size()));
      if (levels.size() == 2 && levels[0] == rom) {
        view.holder = Holder::OldLayout;
      } else if (levels.size() == 3 && levels[1] == rom) {
        view.holder = Holder::Neighbour;
        view.owner = levels[0];
      }
    }
  }
  if (!synced) return;
  if (view.holder == Holder::Mine && listsKnown && !listed.count(rom))
    ClearGhosts();
  else
    Claim(topic);
}

bool Publisher::State::MaySend(const ConfigView& view) const {
  switch (view.holder) {
    case Holder::Unknown:
    case Holder::None:
    case Holder::Mine:
    case Holder::OldLayout:
      return true;
    case Holder::Stranger:
      return false;
    case Holder::Neighbour:
      break;
  }
  // A neighbour holds it: this node takes over when the neighbour is gone, no longer
  // publishes the sensor, or cannot read it while this node can.
  const auto status = neighbourStatus.find(view.owner);
  if (status == neighbourStatus.end() || status->second != "online") return true;
  const auto theirs = neighbourState.find(view.owner + "/" + view.rom);
  if (theirs == neighbourState.end()) return true;
  const auto ours = latest.find(nodeBase + view.rom + "/state");
  return theirs->second == "error" && ours != latest.end() && ours->second.payload == "ok";
}

// Whether a neighbour that is online publishes the sensor: it will take the entity over
// once this node's state of it is gone, so the entity is handed on rather than deleted.
bool Publisher::State::NeighbourPublishes(const std::string& rom) const {
  for (const auto& [node, status] : neighbourStatus)
    if (status == "online" && neighbourState.count(node + "/" + rom)) return true;
  return false;
}

// Sends this node's config of the topic when it may and the broker lacks it.
void Publisher::State::Claim(const std::string& topic) {
  if (!synced) return;
  auto wanted = latest.find(topic);
  if (wanted == latest.end() || wanted->second.payload.empty()) return;
  ConfigView& view = configs[topic];
  if (!published.count(view.rom)) return;
  if (!MaySend(view)) {
    if (yielded.insert(view.rom).second) toTell[view.holder == Holder::Neighbour ? view.owner : ""].push_back(view.rom);
    return;
  }
  if (view.holder == Holder::Mine && view.payload == wanted->second.payload) return;
  // Taken as sent: the broker's own copy, when it comes back, settles who holds it.
  view.holder = Holder::Mine;
  view.owner.clear();
  view.payload = wanted->second.payload;
  Entry& entry = wanted->second;
  if (entry.pending) return;
  entry.pending = true;
  queue.push_back(topic);
}

// The sensors left to another publisher since the last telling, one message a publisher.
void Publisher::State::TellYielded() {
  for (const auto& [owner, roms] : toTell) {
    std::string list;
    for (const std::string& rom : roms) list += (list.empty() ? "" : ", ") + rom;
    const bool one = roms.size() == 1;
    Note(owner.empty() ? std::string(one ? "sensor " : "sensors ") + list + (one ? " has" : " have") +
                             " a discovery config that another publisher sent; it is left alone"
                       : "node \"" + owner + "\" publishes " + (one ? "sensor " : "sensors ") + list +
                             " too; their Home Assistant entities stay with that node while it is online and reads " +
                             (one ? "it" : "them"));
  }
  toTell.clear();
}

void Publisher::State::ClaimAll() {
  for (const auto& [topic, view] : configs) Claim(topic);
}

void Publisher::State::ClaimRom(const std::string& rom) {
  for (const auto& [topic, view] : configs)
    if (view.rom == rom) Claim(topic);
}

// Another node's status or a sensor's state, under this prefix: a neighbour that goes
// offline or fails a sensor it holds may hand its entities over.
void Publisher::State::HearNeighbour(const std::string& topic, const std::string& payload) {
  const std::vector<std::string> levels = Levels(topic.substr(options.prefix.size() + 1));
  if (levels.size() == 2 && levels[1] == "status" && levels[0] != options.node) {
    if (payload.empty())
      neighbourStatus.erase(levels[0]);
    else
      neighbourStatus[levels[0]] = payload;
    if (!synced) return;
    for (const auto& [config, view] : configs)
      if (view.holder == Holder::Neighbour && view.owner == levels[0]) Claim(config);
    // A config this node kept for that neighbour to take over is this node's to empty now.
    if (payload != "online") ClearGhosts();
  } else if (levels.size() == 3 && levels[2] == "state" && levels[0] != options.node && IsRom(levels[1])) {
    const std::string key = levels[0] + "/" + levels[1];
    if (payload.empty())
      neighbourState.erase(key);
    else
      neighbourState[key] = payload;
    if (synced) ClaimRom(levels[1]);
  }
}

// The node's own status topic. Its own "online" coming back live marks the end of the
// retained topics the broker sends at a subscription; any other live message there is
// another publisher's: the last will of an earlier run that the broker sends late
// ("offline", answered with "online" again), or a second Kelvix with this node name.
void Publisher::State::HearOwnStatus(const std::string& payload, bool retained) {
  if (retained) return;
  if (payload == "online" && onlineSent > 0) {
    --onlineSent;
    if (!synced) Synced();
    return;
  }
  if (stopRequested || !connected) return;
  if (payload == "online" && !clashTold) {
    clashTold = true;
    Note("another publisher uses node name \"" + options.node + "\" on this broker; give each Kelvix its own --node");
  }
  if (payload != "online") Put(statusTopic, "online");
}

// Everything the broker kept is known: ghosts go, configs go where this node may send them,
// and this node's own topics need no more reading back.
void Publisher::State::Synced() {
  synced = true;
  for (auto& [topic, view] : configs)
    if (view.holder == Holder::Unknown) view.holder = Holder::None;
  ClaimAll();
  ClearGhosts();
  const std::string own = nodeBase + "+/+";
  mosquitto_unsubscribe(mosq, nullptr, own.c_str());
  subscriptions.erase(std::remove(subscriptions.begin(), subscriptions.end(), own), subscriptions.end());
  TellYielded();
  Flush();
}

}  // namespace kelvix::mqtt
