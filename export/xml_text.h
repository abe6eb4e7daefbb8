#pragma once

#include <string>
#include <string_view>

namespace ionlog::exporting {

// Appends UTF-8 text as XML character data: "&", "<", ">" escaped; characters XML 1.0 does not
// allow (controls other than TAB, LF, CR; U+FFFE, U+FFFF) left out; a byte that is not part of
// a well-formed UTF-8 sequence replaced by U+FFFD, so a stray byte never makes the file unreadable.
void AppendXmlText(std::string& out, std::string_view text);

// The same cleaning without the escapes, for writers that escape by themselves.
void AppendXmlSafeText(std::string& out, std::string_view text);

}  // namespace ionlog::exporting
