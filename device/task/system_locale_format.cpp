/*
 * Reads the C library's current locale for the decimal point and for the time separator of its
 * time format. LocaleFormat's default decimal separator stays when the locale gives none.
 */
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "device/task/locale_format.h"

namespace ionlog::device {
namespace {

// The separator that follows the hour in the locale's time format ("%H:%M:%S" gives ":").
std::string TimeSeparatorOf(const char* timeFormat) {
  if (timeFormat == nullptr) return ":";
  const char* p = std::strstr(timeFormat, "%H");
  if (p == nullptr) p = std::strstr(timeFormat, "%I");
  // "%H.%M" gives "."; a format where the hour is last or is followed straight by another
  // directive falls back to ":".
  if (p == nullptr || p[2] == '\0' || p[2] == '%') return ":";
  std::string sep;
  for (const char* c = p + 2; *c != '\0' && *c != '%'; ++c) sep += *c;
  return sep;
}

}  // namespace

LocaleFormat SystemLocaleFormat() {
  LocaleFormat f;
  const std::lconv* lc = std::localeconv();
  if (lc != nullptr && lc->decimal_point != nullptr && lc->decimal_point[0] != '\0') {
    f.decimalSeparator = lc->decimal_point;
  }
  f.timeSeparator = TimeSeparatorOf(nl_langinfo(T_FMT));
  return f;
}

}  // namespace ionlog::device
