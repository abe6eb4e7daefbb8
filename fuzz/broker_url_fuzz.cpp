// A broker URL, from the command line or INI.ini: any bytes are either refused with a reason or
// give a URL whose every part a broker and a resolver take, and which reads back the same.
#include <cstdint>
#include <string>

#include "broker/broker_url.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ionlog::broker;
  const std::string text(reinterpret_cast<const char*>(data), size);
  BrokerUrl url;
  try {
    url = ParseBrokerUrl(text);
  } catch (const BrokerUrlError& e) {
    FUZZ_CHECK(e.what()[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(MqttTextProblem(url.user).empty());
  FUZZ_CHECK(MqttTextProblem(url.prefix).empty());
  FUZZ_CHECK(!url.prefix.empty() && url.prefix.find_first_of("+#") == std::string::npos);
  FUZZ_CHECK(!url.host.empty());
  for (const char c : url.host) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte < 0x7F && c != '/' && c != '@');
  }
  FUZZ_CHECK(url.port >= 1 && url.port <= 65535);
  // Written out again, the URL reads the same.
  const bool v6 = url.host.find(':') != std::string::npos;
  const std::string again = std::string(url.tls ? "mqtts://" : "mqtt://") +
                            (url.user.empty() ? "" : url.user + "@") +
                            (v6 ? "[" + url.host + "]" : url.host) + ":" +
                            std::to_string(url.port) + "/" + url.prefix;
  const BrokerUrl back = ParseBrokerUrl(again);
  FUZZ_CHECK(back.tls == url.tls && back.user == url.user && back.host == url.host &&
             back.port == url.port && back.prefix == url.prefix);
  return 0;
}
