#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ionlog::broker {

// text written in a Windows or DOS code page (1251, 866, 1252...) as UTF-8; nullopt when the
// system does not know that code page or text is not valid in it.
std::optional<std::string> CodePageToUtf8(std::string_view text, int codePage);

}  // namespace ionlog::broker
