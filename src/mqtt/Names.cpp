// The names the publisher goes by: the broker's address from its URL (shown without a
// password), and the node's name, which is a topic level and part of Home Assistant ids.
#include <unistd.h>

#include <cctype>
#include <string>

#include "mqtt/Publisher.h"
#include "mqtt/Topics.h"

namespace kelvix::mqtt {
namespace detail {

constexpr std::size_t kMaxNodeName = 64;

// 1 to 64 letters, digits, "-" and "_".
bool IsNodeName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNodeName &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

// A topic level as Home Assistant takes it in an id: letters, digits, "-" and "_".
std::string IdPart(const std::string& text) {
  std::string id = text;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return id;
}

}  // namespace detail

namespace {

// The URL as it may be shown: a password written into it ("user:secret@") is hidden.
std::string ShownUrl(const std::string& url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  // Any "@" may end the user part, even one after a "/" inside a password.
  const auto at = url.rfind('@');
  if (at == std::string::npos || at < start) return url;
  const auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace

using namespace detail;

std::string HostNodeName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string name(host);
  name = name.substr(0, name.find('.'));  // the machine, not its domain
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '-';
  if (name.size() > kMaxNodeName) name.resize(kMaxNodeName);
  return name.empty() ? "kelvix" : name;
}

bool ParseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error) {
  const auto bad = [&](const std::string& why) {
    error = "bad broker URL \"" + ShownUrl(url) + "\": " + why + " (use mqtt://HOST[:PORT] or mqtts://HOST[:PORT])";
    return false;
  };
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    address.tls = false;
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    address.tls = true;
    rest = url.substr(8);
  } else {
    return bad("the scheme must be mqtt:// or mqtts://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#@ \t") != std::string::npos)
    return bad("only a host and a port may follow the scheme; the user goes in --mqtt-user");
  std::string host, port;
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]:port
    const auto close = rest.find(']');
    if (close == std::string::npos) return bad("an IPv6 address needs its closing ]");
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("expected :PORT after the address");
      port = after.substr(1);
      if (port.empty()) return bad("the port is empty");
    }
  } else {
    const auto colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return bad("the port is empty");
    }
  }
  if (host.empty()) return bad("the host is missing");
  address.host = host;
  address.port = address.tls ? 8883 : 1883;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return bad("the port must be a number from 1 to 65535");
    address.port = std::stoi(port);
    if (address.port < 1 || address.port > 65535) return bad("the port must be a number from 1 to 65535");
  }
  return true;
}

}  // namespace kelvix::mqtt
