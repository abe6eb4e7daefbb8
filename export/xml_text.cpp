#include "export/xml_text.h"

namespace ionlog::exporting {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at the start of s (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
size_t SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(b(i))) return 0;
  }
  return length;
}

// Bytes that need no change are copied in runs, not one by one.
void AppendCleanText(std::string& out, std::string_view text, bool escape) {
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  const auto take = [&](size_t skip, std::string_view instead) {
    out.append(text.data() + run, i - run).append(instead);
    i += skip;
    run = i;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {
      if (!escape || (c != '&' && c != '<' && c != '>')) {
        ++i;
      } else {
        take(1, c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;");
      }
    } else if (c < 0x20) {
      if (c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else {
        take(1, {});
      }
    } else {
      const size_t length = SequenceLength(text.substr(i));
      if (length == 0) {
        take(1, kReplacement);
      } else if (length == 3 && text.substr(i, 3) >= "\xEF\xBF\xBE") {
        // Every multi-byte character is allowed except U+FFFE and U+FFFF (EF BF BE, EF BF BF).
        take(3, {});
      } else {
        i += length;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
  AppendCleanText(out, text, true);
}

void AppendXmlSafeText(std::string& out, std::string_view text) {
  AppendCleanText(out, text, false);
}

}  // namespace ionlog::exporting
