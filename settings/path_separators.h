#pragma once

#include <string>
#include <string_view>

namespace ionlog::settings {

// The platform's directory separator.
inline constexpr char kDirSeparator = '/';

// True for both '/' and '\', the separators a stored or typed path may hold.
constexpr bool IsDirSeparator(char c) {
  return c == '/' || c == '\\';
}

// The path with every directory separator turned into the platform's.
std::string ToPlatformSeparators(std::string_view path);

}  // namespace ionlog::settings
