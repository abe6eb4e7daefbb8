#include <windows.h>

#include "device/task/locale_format.h"

namespace ionlog::device {
namespace {

// One of the user's regional settings as UTF-8; empty when the system has none.
std::string UserLocaleText(LCTYPE item) {
  wchar_t text[16] = {};
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 16);
  if (n <= 1) return {};
  char out[64] = {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text, n - 1, out, sizeof out - 1, nullptr, nullptr);
  return std::string(out, static_cast<std::size_t>(size > 0 ? size : 0));
}

}  // namespace

LocaleFormat SystemLocaleFormat() {
  LocaleFormat f;
  if (std::string decimal = UserLocaleText(LOCALE_SDECIMAL); !decimal.empty()) {
    f.decimalSeparator = decimal;
  }
  if (std::string time = UserLocaleText(LOCALE_STIME); !time.empty()) f.timeSeparator = time;
  return f;
}

}  // namespace ionlog::device
