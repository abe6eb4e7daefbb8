#include "broker/code_page.h"

#include <iconv.h>

#include <cerrno>

namespace ionlog::broker {

std::optional<std::string> CodePageToUtf8(std::string_view text, int codePage) {
  if (codePage <= 0) return std::nullopt;
  // Windows numbers its Mac code page 10000; the C library names it by its old name.
  const std::string name = codePage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codePage);
  const iconv_t convert = ::iconv_open("UTF-8", name.c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(text);
  // No character of these code pages takes more than four bytes in UTF-8.
  std::string out(text.size() * 4 + 4, '\0');
  char* from = in.data();
  std::size_t fromLeft = in.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  const std::size_t result = ::iconv(convert, &from, &fromLeft, &to, &toLeft);
  ::iconv_close(convert);
  if (result == static_cast<std::size_t>(-1) || fromLeft != 0) return std::nullopt;
  out.resize(out.size() - toLeft);
  return out;
}

}  // namespace ionlog::broker
