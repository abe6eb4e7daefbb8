#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ionlog::broker {

// A URL the user gave for the broker is malformed; what() says why.
class BrokerUrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://... (TLS). HOST may be a host name (ASCII letters,
// digits, '-' and '_' in dot-separated labels; an internationalised name in its xn-- form), an
// IPv4 address or an IPv6 address in brackets (with a %zone if need be); PORT defaults to 1883
// (8883 with TLS); PREFIX is the topic under which results and the status go, one or more
// levels without wildcards. USER and PREFIX must be text the broker takes (MqttTextProblem).
struct BrokerUrl {
  bool tls = false;
  std::string user;  // empty: no login
  std::string host;
  int port = 0;
  std::string prefix;
};

BrokerUrl ParseBrokerUrl(const std::string& text);

// Why text cannot be an MQTT user name, client id or topic ("" when it can): brokers take only
// UTF-8 without control characters (U+0000..U+001F, U+007F..U+009F) or non-characters, at most
// 65535 bytes, and the client library drops or refuses anything else.
std::string MqttTextProblem(std::string_view text);

}  // namespace ionlog::broker
