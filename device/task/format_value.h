#pragma once

#include <cstdint>
#include <string>

#include "device/task/locale_format.h"

namespace ionlog::device {

// The VALUE text of a measured value, chosen by its unit code (value is not NaN):
//   2, 3, 14 (mV)        |v| < 1000     "%5.1f "   else "%4.0f "
//   1, 4, 9  (pH, pX)    |v| <= 99.99   "%4.2f "   else "  -- "
//   15       (°C)        |v| <= 999.99  "%6.2f "   else "  -- "
//   16       (°T)        |v| <= 999.99  "%4.2f "   else "  -- "
//   any other code                      "%.3E" with a signed exponent of at least 3 digits
// The comparisons are made on the value widened to double. The decimal separator is the
// given one (the process-wide locale setting by default).
std::string FormatValue(std::uint8_t unitCode, float value, const LocaleFormat& locale);
std::string FormatValue(std::uint8_t unitCode, float value);

// The T text: "%-.2f °C" when |t| <= 999.99, otherwise " " (t is not NaN).
std::string FormatTemperature(float temperature, const LocaleFormat& locale);
std::string FormatTemperature(float temperature);

}  // namespace ionlog::device
