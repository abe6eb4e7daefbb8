#pragma once

#include <stdexcept>
#include <string>

namespace ionlog::broker {

// A URL the user gave for the broker is malformed; what() says why.
class BrokerUrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://... (TLS). HOST may be a name, an IPv4 address or
// an IPv6 address in brackets; PORT defaults to 1883 (8883 with TLS); PREFIX is the topic under
// which results and the status go, one or more levels without wildcards.
struct BrokerUrl {
  bool tls = false;
  std::string user;  // empty: no login
  std::string host;
  int port = 0;
  std::string prefix;
};

BrokerUrl ParseBrokerUrl(const std::string& text);

}  // namespace ionlog::broker
