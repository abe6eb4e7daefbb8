#pragma once

#include <string>

namespace ionlog::device {

// The user's regional separators used in value, temperature and time texts. The program never
// picks its own: they come from the C library's locale unless the application sets them.
struct LocaleFormat {
  std::string decimalSeparator = ".";
  std::string timeSeparator = ":";
};

// The user's separators: the C library's current locale (localeconv, nl_langinfo(T_FMT)), or
// on Windows the user's regional settings.
LocaleFormat SystemLocaleFormat();

// The process-wide setting: taken from SystemLocaleFormat() on first use unless set before.
LocaleFormat CurrentLocaleFormat();
void SetLocaleFormat(const LocaleFormat& format);

}  // namespace ionlog::device
