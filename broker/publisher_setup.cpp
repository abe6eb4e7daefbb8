/*
 * Turns the user's broker URL, password file and CA file into PublisherOptions, raising each
 * unusable setting as a BrokerSetupError before a Publisher is built.
 */
#include "broker/publisher_setup.h"

#include <cstdlib>
#include <fstream>


namespace ionlog::broker {

PublisherOptions PublisherOptionsFrom(const std::string& url, const std::string& passwordFile,
                                      const std::string& caFile) {
  PublisherOptions options;
  try {
    options.url = ParseBrokerUrl(url);
  } catch (const BrokerUrlError& e) {
    throw BrokerSetupError(std::string("bad broker URL: ") + e.what());
  }
  if (!passwordFile.empty()) {
    std::ifstream file(passwordFile);
    // An empty file fails getline and is refused. Only the first line is read, and a trailing
    // carriage return from Windows line endings is dropped.
    if (!file || !std::getline(file, options.password)) {
      throw BrokerSetupError("cannot read the password file " + passwordFile);
    }
    if (!options.password.empty() && options.password.back() == '\r') options.password.pop_back();
  } else if (const char* password = std::getenv("IONLOG_MQTT_PASSWORD")) {
    options.password = password;
  }
  if (!caFile.empty()) {
    if (!options.url.tls) throw BrokerSetupError("a CA file needs an mqtts:// URL");
    std::ifstream ca(caFile);
    // This only checks that the file opens; the client library judges its contents later.
    if (!ca) throw BrokerSetupError("cannot read the CA file " + caFile);
  }
  options.caFile = caFile;
  return options;
}

}  // namespace ionlog::broker
