/*
 * Checks a broker URL and splits it into a BrokerUrl, and judges whether a text is one an MQTT
 * broker takes. ParseBrokerUrl strips the scheme, cuts off the topic prefix at the first slash,
 * then the user at the last @, then the host and port, and throws BrokerUrlError with a reason at
 * the first rule broken. Bracketed hosts go through IsIpv6 and other hosts through IsHostName,
 * which hands all-numeric names to IsIpv4. The prefix and the user go through MqttTextProblem,
 * which decodes code points from sequences that Utf8SequenceLength finds.
 */
#include "broker/broker_url.h"

#include <charconv>
#include <string_view>

#include "broker/utf8.h"

namespace ionlog::broker {
namespace {

constexpr const char* kHostForms =
    "a host name (ASCII letters, digits, - and _ between dots; an internationalised name in "
    "its xn-- form), an IPv4 address or an IPv6 address in brackets";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Four decimal numbers 0..255 without leading zeros (which some resolvers read as octal).
bool IsIpv4(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    const std::string_view part = text.substr(at, end - at);
    // Each part is one to three digits, with no leading 0 unless the 0 stands alone: "08" and
    // "1234" fail, while "0" passes.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int value = 0;
    for (const char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++parts;
    // The end of the text is right only after the fourth part. "1.2.3" ends with three parts and
    // fails, and "1.2.3.4.5" fails at the fourth dot, as does any non-dot character after the
    // digits.
    if (end == text.size()) return parts == 4;
    if (text[end] != '.' || parts == 4) return false;
    at = end + 1;
  }
}

// Groups of 1 to 4 hex digits, eight of them or fewer around one "::", the last two of which
// may be an IPv4 address; then an optional %zone (an interface name).
bool IsIpv6(std::string_view text) {
  // The zone is split off first so that a '.' in it is not taken for an embedded IPv4 address.
  if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    const std::string_view zone = text.substr(percent + 1);
    if (zone.empty()) return false;
    for (const char c : zone) {
      if (!IsAlnum(c) && c != '.' && c != '_' && c != '-' && c != '~') return false;
    }
    text = text.substr(0, percent);
  }
  // At most one "::" may appear. Searching again from gap + 1 also catches ":::", whose second
  // "::" starts one past the first.
  const std::size_t gap = text.find("::");
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  // The groups of one side of the gap (or of the whole address); false when malformed.
  auto count = [](std::string_view side, bool last, int& groups) {
    // An empty side, as left of the gap in "::1", adds no groups.
    if (side.empty()) return true;
    std::size_t at = 0;
    while (true) {
      const std::size_t colon = side.find(':', at);
      const std::string_view group = side.substr(at, colon - at);
      if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
        if (!IsIpv4(group)) return false;
        groups += 2;
        return true;
      }
      if (group.empty() || group.size() > 4) return false;
      for (const char c : group) {
        if (!IsHexDigit(c)) return false;
      }
      ++groups;
      if (colon == std::string_view::npos) return true;
      at = colon + 1;
    }
  };
  int groups = 0;
  // Without a gap all eight groups must be present. With a gap the "::" must stand for at least
  // one group, so "1:2:3:4:5:6:7::8", with 7 + 1 = 8 groups, fails.
  if (gap == std::string_view::npos) return count(text, true, groups) && groups == 8;
  return count(text.substr(0, gap), false, groups) && count(text.substr(gap + 2), true, groups) &&
         groups < 8;
}

// Letters, digits, '-' and '_' in labels of 1 to 63 characters, 253 in all, a final dot
// allowed; a name whose last label is a number is an IPv4 address or nothing.
bool IsHostName(std::string_view text) {
  // One trailing dot is dropped before the length check, so "example.org." is checked as
  // "example.org".
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::size_t at = 0;
  std::string_view label;
  while (true) {
    std::size_t dot = text.find('.', at);
    if (dot == std::string_view::npos) dot = text.size();
    label = text.substr(at, dot - at);
    // An empty label comes from a leading dot or from "..". A label may not start or end with '-'.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!IsAlnum(c) && c != '-' && c != '_') return false;
    }
    if (dot == text.size()) break;
    at = dot + 1;
  }
  bool numeric = true;
  for (const char c : label) numeric = numeric && IsDigit(c);
  return !numeric || IsIpv4(text);
}

}  // namespace

std::string MqttTextProblem(std::string_view text) {
  if (text.size() > 65535) return "is longer than 65535 bytes";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return "is not UTF-8 text";
    // The code point, from the well-formed sequence.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // The lead byte keeps its low 7 - length bits (0xFF >> 3 keeps five for two bytes), and each
    // continuation byte adds six. For C3 A9 this gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t point = length == 1 ? byte(0) : byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
    // NUL, tab and newline are among these, so none of them may appear.
    if (point <= 0x1F || (point >= 0x7F && point <= 0x9F)) return "holds control characters";
    // The mask test matches the last two code points of each plane (U+FFFE, U+FFFF, U+1FFFE and so
    // on), beside the block U+FDD0..U+FDEF.
    if ((point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE) {
      return "holds a Unicode non-character";
    }
    at += length;
  }
  return "";
}

BrokerUrl ParseBrokerUrl(const std::string& text) {
  BrokerUrl url;
  std::string_view rest = text;
  // The scheme alone sets tls, and with it the default port chosen at the end.
  if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("mqtts://")) {
    url.tls = true;
    rest.remove_prefix(8);
  } else {
    throw BrokerUrlError("the broker URL must start with mqtt:// or mqtts://");
  }
  const std::size_t slash = rest.find('/');
  // The prefix is everything after the first slash. A URL ending in that slash would have an empty
  // prefix and is refused, like one without a slash.
  if (slash == std::string_view::npos || slash + 1 == rest.size()) {
    throw BrokerUrlError("the broker URL needs a topic prefix after the host, as in /lab/meter1");
  }
  std::string_view authority = rest.substr(0, slash);
  const std::string_view prefix = rest.substr(slash + 1);
  if (prefix.find_first_of("+#") != std::string_view::npos) {
    throw BrokerUrlError("the topic prefix must not contain + or #");
  }
  // prefix is not empty here, so front() and back() are in range. "/lab", "lab/" and "lab//meter1"
  // all fail.
  if (prefix.front() == '/' || prefix.back() == '/' ||
      prefix.find("//") != std::string_view::npos) {
    throw BrokerUrlError("the topic prefix must not have empty levels");
  }
  // The broker would refuse every message under such a topic, long after the logger started.
  if (const std::string problem = MqttTextProblem(prefix); !problem.empty()) {
    throw BrokerUrlError("the topic prefix " + problem);
  }
  url.prefix = prefix;

  // The last @ splits, so in "a@b@host" the user is "a@b". Only host and port follow, since the
  // prefix was already cut off.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.user = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (url.user.empty()) throw BrokerUrlError("the user name before @ is empty");
    // Any colon in the user part is read as user:password.
    if (url.user.find(':') != std::string::npos) {
      throw BrokerUrlError(
          "the broker URL must not hold a password; use IONLOG_MQTT_PASSWORD or a password file");
    }
    // The client library would drop such a name and log in anonymously.
    if (const std::string problem = MqttTextProblem(url.user); !problem.empty()) {
      throw BrokerUrlError("the user name " + problem);
    }
  }
  std::string_view port;
  // Inside brackets the colons belong to the address, so a port is looked for only after ']'.
  // "[::1]:1884" gives host "::1" and port "1884".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw BrokerUrlError("the IPv6 address lacks its ]");
    url.host = authority.substr(1, close - 1);
    if (!IsIpv6(url.host)) {
      throw BrokerUrlError("the address in brackets is not an IPv6 address; the host must be " +
                           std::string(kHostForms));
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw BrokerUrlError("unexpected text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) throw BrokerUrlError("the port after : is empty");
    }
  } else {
    // Outside brackets the first colon starts the port. An unbracketed IPv6 address therefore
    // fails: "::1" as having no host, "fe80::1" as having a bad port.
    const std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) throw BrokerUrlError("the port after : is empty");
    }
  }
  if (url.host.empty()) throw BrokerUrlError("the broker URL has no host");
  // Anything else would only fail at the lookup, retried for ever as "host not found".
  if (!authority.starts_with('[') && !IsHostName(url.host)) {
    throw BrokerUrlError("the host is not a valid host name; it must be " +
                         std::string(kHostForms));
  }
  // A port given in the URL replaces the default only after the check below.
  url.port = url.tls ? 8883 : 1883;
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars must use up the whole text, so "1883x", "+1883" and " 1883" fail, and a value
    // beyond int sets ec.
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      throw BrokerUrlError("the port must be a number from 1 to 65535");
    }
    url.port = value;
  }
  return url;
}

}  // namespace ionlog::broker
