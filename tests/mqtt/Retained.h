#pragma once
// What a broker keeps, read as a subscriber that arrives now, and what Home Assistant
// makes of it; and retained messages put on the broker by a plain client (what another
// program, or an older Kelvix, left there).
#include <mosquitto.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "Broker.h"

namespace kelvix::testing {

// Everything the broker keeps, as a subscriber that arrives now gets it: its retained
// messages, then whatever was still on its way (every message is retained; an empty one
// deletes).
inline std::map<std::string, std::string> RetainedNow(int port, double settle = 0.5) {
  Subscriber late(port);
  WaitUntil([&] { return late.WaitSubscribed(); });
  WaitUntil([] { return false; }, settle);
  std::map<std::string, std::string> kept;
  for (const Message& m : late.Messages()) {
    if (m.payload.empty())
      kept.erase(m.topic);
    else
      kept[m.topic] = m.payload;
  }
  return kept;
}

// Home Assistant's rule for an entity with an availability list and mode "all": every
// topic's newest payload must be its payload_available.
inline bool Available(const std::map<std::string, std::string>& kept, const nlohmann::json& config) {
  if (config.value("availability_mode", "latest") != "all") return false;
  for (const nlohmann::json& item : config["availability"]) {
    const auto it = kept.find(item["topic"].get<std::string>());
    if (it == kept.end() || it->second != item.value("payload_available", "online")) return false;
  }
  return true;
}

// Publishes retained messages at QoS 1 and waits until the broker has taken each.
inline bool PublishRetained(int port, const std::map<std::string, std::string>& messages) {
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  mosquitto_username_pw_set(m, Broker::kUser, Broker::kPassword);
  bool ok = mosquitto_connect(m, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS;
  static int acked;
  acked = 0;
  mosquitto_publish_callback_set(m, [](mosquitto*, void*, int) { ++acked; });
  for (const auto& [topic, payload] : messages)
    ok = ok && mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true) ==
                   MOSQ_ERR_SUCCESS;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ok && acked < static_cast<int>(messages.size()) && std::chrono::steady_clock::now() < deadline)
    mosquitto_loop(m, 50, 1);
  ok = ok && acked == static_cast<int>(messages.size());
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
  return ok;
}

}  // namespace kelvix::testing
