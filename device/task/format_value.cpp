#include "device/task/format_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace ionlog::device {
namespace {

// Formatting goes through to_chars so that neither the C library's locale nor printf's
// rounding quirks leak into stored texts; the separator is put in explicitly.
std::string WithSeparator(std::string text, const LocaleFormat& locale) {
  const auto dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, locale.decimalSeparator);
  return text;
}

std::string PadLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Like "%W.Pf": fixed point with P decimals, right-aligned to at least W characters. The width
// is counted before the separator is substituted, as the separator may be several bytes.
std::string Fixed(double v, int precision, std::size_t width, const LocaleFormat& locale) {
  if (std::isinf(v)) return PadLeft(v < 0 ? "-inf" : "inf", width);
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  return WithSeparator(PadLeft(std::string(buf, r.ptr), width), locale);
}

// Like "%.3E" with an exponent of at least three digits: 1.23E-004.
std::string Scientific(double v, const LocaleFormat& locale) {
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 2);
  std::string text(buf, r.ptr);  // e.g. "1.23e-04"
  const auto e = text.find('e');
  const char sign = text[e + 1];
  std::string digits = text.substr(e + 2);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return WithSeparator(text.substr(0, e) + "E" + sign + digits, locale);
}

}  // namespace

std::string FormatValue(std::uint8_t unitCode, float value, const LocaleFormat& locale) {
  const double v = value;
  const double magnitude = std::fabs(v);
  switch (unitCode) {
    case 2:
    case 3:
    case 14:
      return magnitude < 1000.0 ? Fixed(v, 1, 5, locale) + " " : Fixed(v, 0, 4, locale) + " ";
    case 1:
    case 4:
    case 9:
      return magnitude <= 99.99 ? Fixed(v, 2, 4, locale) + " " : "  -- ";
    case 15:
      return magnitude <= 999.99 ? Fixed(v, 2, 6, locale) + " " : "  -- ";
    case 16:
      return magnitude <= 999.99 ? Fixed(v, 2, 4, locale) + " " : "  -- ";
    default:
      return Scientific(v, locale);
  }
}

std::string FormatValue(std::uint8_t unitCode, float value) {
  return FormatValue(unitCode, value, CurrentLocaleFormat());
}

std::string FormatTemperature(float temperature, const LocaleFormat& locale) {
  const double t = temperature;
  if (std::fabs(t) > 999.99) return " ";
  return Fixed(t, 2, 0, locale) + " \u00B0C";
}

std::string FormatTemperature(float temperature) {
  return FormatTemperature(temperature, CurrentLocaleFormat());
}

}  // namespace ionlog::device
