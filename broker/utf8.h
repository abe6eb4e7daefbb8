#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ionlog::broker {

// Length of the well-formed UTF-8 sequence that starts at text[at] (1 to 4 bytes; no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

bool IsValidUtf8(std::string_view text);

// text with its well-formed sequences kept and every other byte read as the character of that
// number (0x80..0xFF: Latin-1): always valid UTF-8, and the bytes can be told back from it.
std::string Utf8OrLatin1(std::string_view text);

}  // namespace ionlog::broker
