#include "broker/broker_url.h"

#include <gtest/gtest.h>

namespace ionlog::broker {
namespace {

TEST(BrokerUrl, Forms) {
  struct Case {
    const char* text;
    bool tls;
    const char* user;
    const char* host;
    int port;
    const char* prefix;
  };
  const Case cases[] = {
      {"mqtt://127.0.0.1:1884/lab/meter1", false, "", "127.0.0.1", 1884, "lab/meter1"},
      {"mqtt://broker.lab/m", false, "", "broker.lab", 1883, "m"},
      {"mqtts://broker.lab/m", true, "", "broker.lab", 8883, "m"},
      {"mqtts://ann@broker.lab:9000/a/b/c", true, "ann", "broker.lab", 9000, "a/b/c"},
      {"mqtt://[::1]:1883/lab", false, "", "::1", 1883, "lab"},
      {"mqtt://[fe80::1]/lab", false, "", "fe80::1", 1883, "lab"},
      {"mqtt://user.name@host/лаборатория", false, "user.name", "host", 1883, "лаборатория"},
      {"mqtt://host/lab/\xF0\x9F\x94\xAC", false, "", "host", 1883, "lab/\xF0\x9F\x94\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BrokerUrl url = ParseBrokerUrl(c.text);
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.prefix, c.prefix);
  }
}

TEST(BrokerUrl, RefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;  // part of the message
  };
  const Case cases[] = {
      {"tcp://host/lab", "mqtt://"},
      {"host:1883/lab", "mqtt://"},
      {"mqtt://host", "topic prefix"},
      {"mqtt://host/", "topic prefix"},
      {"mqtt:///lab", "no host"},
      {"mqtt://host:/lab", "port"},
      {"mqtt://host:0/lab", "1 to 65535"},
      {"mqtt://host:65536/lab", "1 to 65535"},
      {"mqtt://host:12a/lab", "1 to 65535"},
      {"mqtt://ann:pw@host/lab", "password"},
      {"mqtt://@host/lab", "user"},
      {"mqtt://[::1/lab", "]"},
      {"mqtt://host/lab/#", "+ or #"},
      {"mqtt://host/+/x", "+ or #"},
      {"mqtt://host/lab/", "empty levels"},
      {"mqtt://host/a//b", "empty levels"},
      {"mqtt://host//lab", "empty levels"},
      {"mqtt://host/lab\xE4", "UTF-8"},           // Latin-1
      {"mqtt://host/\xC0\xAF", "UTF-8"},          // overlong "/"
      {"mqtt://host/\xED\xA0\x80", "UTF-8"},      // a surrogate
      {"mqtt://host/\xF4\x90\x80\x80", "UTF-8"},  // above U+10FFFF
      {"mqtt://host/\xE2\x82", "UTF-8"},          // cut short
      {"mqtt://host/lab\x01", "control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseBrokerUrl(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const BrokerUrlError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ionlog::broker
