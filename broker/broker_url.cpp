#include "broker/broker_url.h"

#include <charconv>
#include <string_view>

#include "broker/utf8.h"

namespace ionlog::broker {

BrokerUrl ParseBrokerUrl(const std::string& text) {
  BrokerUrl url;
  std::string_view rest = text;
  if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("mqtts://")) {
    url.tls = true;
    rest.remove_prefix(8);
  } else {
    throw BrokerUrlError("the broker URL must start with mqtt:// or mqtts://");
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash + 1 == rest.size()) {
    throw BrokerUrlError("the broker URL needs a topic prefix after the host, as in /lab/meter1");
  }
  std::string_view authority = rest.substr(0, slash);
  const std::string_view prefix = rest.substr(slash + 1);
  if (prefix.find_first_of("+#") != std::string_view::npos) {
    throw BrokerUrlError("the topic prefix must not contain + or #");
  }
  if (prefix.front() == '/' || prefix.back() == '/' ||
      prefix.find("//") != std::string_view::npos) {
    throw BrokerUrlError("the topic prefix must not have empty levels");
  }
  // The broker would refuse every message under such a topic, long after the logger started.
  if (!IsValidUtf8(prefix)) throw BrokerUrlError("the topic prefix must be UTF-8 text");
  for (const char c : prefix) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      throw BrokerUrlError("the topic prefix must not contain control characters");
    }
  }
  url.prefix = prefix;

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.user = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (url.user.empty()) throw BrokerUrlError("the user name before @ is empty");
    if (url.user.find(':') != std::string::npos) {
      throw BrokerUrlError(
          "the broker URL must not hold a password; use IONLOG_MQTT_PASSWORD or a password file");
    }
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw BrokerUrlError("the IPv6 address lacks its ]");
    url.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw BrokerUrlError("unexpected text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) throw BrokerUrlError("the port after : is empty");
    }
  } else {
    const std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) throw BrokerUrlError("the port after : is empty");
    }
  }
  if (url.host.empty()) throw BrokerUrlError("the broker URL has no host");
  url.port = url.tls ? 8883 : 1883;
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      throw BrokerUrlError("the port must be a number from 1 to 65535");
    }
    url.port = value;
  }
  return url;
}

}  // namespace ionlog::broker
