#pragma once

#include <string_view>

namespace ionlog::settings {

// The text trimmed of blanks as a decimal integer (optional sign); anything else, empty text and
// numbers beyond the int range included, gives 0.
int IntOrZero(std::string_view text);

}  // namespace ionlog::settings
