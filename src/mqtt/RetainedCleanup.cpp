// The cleanup of retained topics: the topics of a sensor that is in no list are emptied,
// whether this run published them or the broker kept them from an earlier one.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "mqtt/PublisherState.h"

namespace kelvix::mqtt {
using namespace detail;

// Which sensor one of our retained topics belongs to: PREFIX/ROM/LEVEL, or a discovery
// config whose state topic is under PREFIX (another monitor's sensors on the same broker
// are left alone). Empty when it is not ours.
std::string Publisher::State::OwnerOf(const std::string& topic, const std::string& payload) const {
  const std::string mine = options.prefix + "/";
  if (topic.rfind(mine, 0) == 0) {
    const std::string rest = topic.substr(mine.size());
    const auto slash = rest.find('/');
    if (slash == 16 && IsRom(rest.substr(0, 16)) && rest.find('/', slash + 1) == std::string::npos)
      return rest.substr(0, 16);
    return "";
  }
  const std::string configs = options.discoveryPrefix + "/sensor/kelvix_";
  if (options.discoveryPrefix.empty() || topic.rfind(configs, 0) != 0) return "";
  const std::string rom = topic.substr(configs.size(), 16);
  if (!IsRom(rom)) return "";
  const nlohmann::json config = nlohmann::json::parse(payload, nullptr, false);
  if (!config.is_object() || !config.contains("state_topic") || !config["state_topic"].is_string()) return "";
  return config["state_topic"].get<std::string>().rfind(mine + rom + "/", 0) == 0 ? rom : "";
}

// Empties every retained topic of the sensors in no list: those published in this run
// and those read back from the broker. Nothing is cleared before the lists are known.
void Publisher::State::ClearGhosts() {
  if (!listsKnown) return;
  for (auto it = published.begin(); it != published.end();) {
    if (listed.count(*it)) {
      ++it;
      continue;
    }
    const std::string rom = *it;
    for (auto& [topic, entry] : latest)
      if (!entry.payload.empty() && topic.find(rom) != std::string::npos && !OwnerOf(topic, entry.payload).empty())
        Put(topic, "");
    for (auto n = named.begin(); n != named.end();) n = n->first.find(rom) != std::string::npos ? named.erase(n) : ++n;
    it = published.erase(it);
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
}

void Publisher::State::TakeLists(const std::vector<std::string>& roms) {
  listed = std::set<std::string>(roms.begin(), roms.end());
  listsKnown = true;
  ClearGhosts();
}

// Only retained messages tell what the broker keeps; an empty one is a deletion.
void Publisher::State::Retained(const mosquitto_message* message) {
  if (!message || !message->retain || message->payloadlen <= 0 || !message->topic) return;
  const std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  const std::lock_guard<std::mutex> lock(mutex);
  const std::string rom = OwnerOf(message->topic, payload);
  if (rom.empty() || listed.count(rom)) return;
  learnt[message->topic] = rom;
  ClearGhosts();
  Flush();
}

}  // namespace kelvix::mqtt
