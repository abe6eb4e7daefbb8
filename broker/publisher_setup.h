#pragma once

#include <stdexcept>
#include <string>

#include "broker/publisher.h"

namespace ionlog::broker {

// The broker settings cannot be used; what() says why.
class BrokerSetupError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The publisher's options from what the user gave (the logger's options, the window's
// [Broker] section): the URL, a password file (its first line) or else the environment variable
// IONLOG_MQTT_PASSWORD, and a CA file (mqtts only). Throws BrokerSetupError.
PublisherOptions PublisherOptionsFrom(const std::string& url, const std::string& passwordFile,
                                      const std::string& caFile);

}  // namespace ionlog::broker
