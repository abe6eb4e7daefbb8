#pragma once

#include <string>
#include <string_view>

namespace ionlog::audit {

// SHA-256 of bytes as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace ionlog::audit
