/*
 * Converts code-page bytes to UTF-8 through UTF-16, calling each Windows function twice: once to
 * size the buffer and once to fill it. MB_ERR_INVALID_CHARS makes any invalid byte fail the whole
 * text.
 */
#include <windows.h>

#include "broker/code_page.h"

namespace ionlog::broker {

std::optional<std::string> CodePageToUtf8(std::string_view text, int codePage) {
  if (codePage <= 0) return std::nullopt;
  // A zero length makes MultiByteToWideChar fail, which would read as an unknown code page.
  if (text.empty()) return std::string();
  const auto code = static_cast<UINT>(codePage);
  const int size = static_cast<int>(text.size());
  const int wide = ::MultiByteToWideChar(code, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(code, MB_ERR_INVALID_CHARS, text.data(), size, utf16.data(), wide);
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace ionlog::broker
