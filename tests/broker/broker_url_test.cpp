/*
 * Checks ParseBrokerUrl against tables of texts: accepted ones must give the expected TLS flag,
 * user, host, port and topic prefix, and refused ones must throw BrokerUrlError whose message
 * holds a given fragment. A last test feeds embedded NUL bytes, which a C string would cut off,
 * and checks MqttTextProblem's answers for a control byte, a plain name and an overlong text.
 * SCOPED_TRACE names the text of each failing case.
 */
#include "broker/broker_url.h"

#include <gtest/gtest.h>

namespace ionlog::broker {
namespace {

TEST(BrokerUrl, Forms) {
  // An empty user means the URL names none; port is the one the parser must report, whether
  // defaulted or given.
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
      // Host names as resolvers take them, and every IP literal.
      {"mqtt://Broker-1.lab.example./m", false, "", "Broker-1.lab.example.", 1883, "m"},
      {"mqtt://my_broker/m", false, "", "my_broker", 1883, "m"},
      {"mqtt://xn--80akhbyknj4f.example/m", false, "", "xn--80akhbyknj4f.example", 1883, "m"},
      {"mqtt://localhost/m", false, "", "localhost", 1883, "m"},
      {"mqtt://1.example/m", false, "", "1.example", 1883, "m"},
      {"mqtt://0.0.0.0:1/m", false, "", "0.0.0.0", 1, "m"},
      {"mqtt://[2001:db8::10:1]:1884/m", false, "", "2001:db8::10:1", 1884, "m"},
      {"mqtt://[::ffff:192.0.2.1]/m", false, "", "::ffff:192.0.2.1", 1883, "m"},
      {"mqtt://[1:2:3:4:5:6:7:8]/m", false, "", "1:2:3:4:5:6:7:8", 1883, "m"},
      {"mqtt://[fe80::1%eth0]/m", false, "", "fe80::1%eth0", 1883, "m"},
      {"mqtt://[::]/m", false, "", "::", 1883, "m"},
      // A user name is any text the broker takes, the logger's name in the lab's set-up.
      {"mqtt://метр-1@host/lab/метр-1", false, "метр-1", "host", 1883, "lab/метр-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A throw here is not caught, so gtest reports it as a failure of this test.
    const BrokerUrl url = ParseBrokerUrl(c.text);
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.prefix, c.prefix);
  }
}

// reason need only occur somewhere in what(), so the message may change around it.
TEST(BrokerUrl, RefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;  // part of the message
  };
  // Grouped by check: scheme, a non-empty prefix, a port of 1 to 65535, no password, no topic
  // wildcards or empty levels, strict UTF-8 without control or non-characters in prefix and user,
  // host names and dotted quads a resolver would take, and well-formed IPv6 literals.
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
      {"mqtt://host/lab\xC2\x85", "control characters"},  // NEL, a C1 control
      {"mqtt://host/lab\xEF\xBF\xBF", "non-character"},
      // A user name the client library would drop, logging in anonymously instead.
      {"mqtt://ann\xE4@host/lab", "user name is not UTF-8"},
      {"mqtt://\xC0\xAF@host/lab", "user name is not UTF-8"},
      {"mqtt://ann\x01@host/lab", "user name holds control characters"},
      {"mqtt://ann\x7F@host/lab", "user name holds control characters"},
      {"mqtt://ann\tb@host/lab", "user name holds control characters"},
      {"mqtt://ann\xC2\x9B@host/lab", "user name holds control characters"},
      // A host no lookup could ever find would be retried for ever as "host not found".
      {"mqtt://ho st/lab", "not a valid host name"},
      {"mqtt://h\xC3\xB6st/lab", "xn--"},
      {"mqtt://h\xFFst/lab", "not a valid host name"},
      {"mqtt://host\x01/lab", "not a valid host name"},
      {"mqtt://-host/lab", "not a valid host name"},
      {"mqtt://host-/lab", "not a valid host name"},
      {"mqtt://a..b/lab", "not a valid host name"},
      {"mqtt://.host/lab", "not a valid host name"},
      {"mqtt://host../lab", "not a valid host name"},
      {"mqtt://ho%73t/lab", "not a valid host name"},
      {"mqtt://ho\\st/lab", "not a valid host name"},
      {"mqtt://host?x=1/lab", "not a valid host name"},
      {"mqtt://1.2.3/lab", "not a valid host name"},
      {"mqtt://256.1.1.1/lab", "not a valid host name"},
      {"mqtt://1.2.3.4.5/lab", "not a valid host name"},
      {"mqtt://010.0.0.1/lab", "not a valid host name"},  // octal to some resolvers
      {"mqtt://123/lab", "not a valid host name"},
      {"mqtt://::1/lab", "no host"},
      {"mqtt://[]/lab", "IPv6"},
      {"mqtt://[host]/lab", "IPv6"},
      {"mqtt://[1::2::3]/lab", "IPv6"},
      {"mqtt://[1:2:3:4:5:6:7:8:9]/lab", "IPv6"},
      {"mqtt://[1:2:3:4:5:6:7]/lab", "IPv6"},
      {"mqtt://[12345::1]/lab", "IPv6"},
      {"mqtt://[::1%]/lab", "IPv6"},
      {"mqtt://[::1%eth 0]/lab", "IPv6"},
      {"mqtt://[::1.2.3]/lab", "IPv6"},
  };
  // ADD_FAILURE marks a text that parsed; any exception other than BrokerUrlError escapes the
  // catch and gtest fails the test with it.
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

// A NUL cannot come from a command line, but can from a settings file.
TEST(BrokerUrl, NulInAnyPartIsRefused) {
  using namespace std::string_literals;
  // The s suffix makes std::string literals, which keep the bytes after the NUL where a const
  // char* would end.
  for (const std::string& text :
       {"mqtt://ho\0st/lab"s, "mqtt://ann\0@host/lab"s, "mqtt://host/la\0b"s}) {
    // PrintToString escapes the NUL, so the trace shows the whole text.
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_THROW(ParseBrokerUrl(text), BrokerUrlError);
  }
  // MqttTextProblem returns a fragment of the reason, or an empty string when the text is
  // acceptable.
  EXPECT_EQ(MqttTextProblem("a\0b"s), "holds control characters");
  EXPECT_EQ(MqttTextProblem("ionlog-collect"), "");
  // 65536 bytes is one past the 65535 limit the message names.
  EXPECT_EQ(MqttTextProblem(std::string(65536, 'a')), "is longer than 65535 bytes");
}

}  // namespace
}  // namespace ionlog::broker
