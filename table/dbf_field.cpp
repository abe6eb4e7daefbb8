/*
 * Reads and writes single field values inside the buffer of a whole dBase record, addressing each
 * field by its offset and length. The getters trim blanks and parse numbers with std::from_chars.
 * Every setter ends in Store, which blanks the field's full width before writing, so a write never
 * touches bytes outside the field. SetFieldText parses number text and hands it on to
 * SetFieldInteger or SetFieldNumber, while those two send values for non-number fields back to
 * SetFieldText as decimal text.
 */
#include "table/dbf_field.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ionlog::table {
namespace {

std::string_view Raw(std::string_view record, const DbfField& field) {
  return record.substr(static_cast<std::size_t>(field.offset),
                       static_cast<std::size_t>(field.length));
}

// Only spaces are trimmed, and text that is all blanks gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Writes text into the field, blanks after it; text must fit.
void Store(std::string& record, const DbfField& field, std::string_view text) {
  // The whole width is blanked first so a shorter value leaves nothing of the old one. For
  // example, a length of 5 with "ab" gives "ab   ".
  const auto length = static_cast<std::size_t>(field.length);
  record.replace(static_cast<std::size_t>(field.offset), length, length, ' ');
  record.replace(static_cast<std::size_t>(field.offset), text.size(), text);
}

// Right-aligned in the field; a number too wide for it becomes asterisks rather than
// spilling into the next field.
void StoreRightAligned(std::string& record, const DbfField& field, std::string_view digits) {
  // For example, a length of 5 with "-1" gives "   -1", and "123456" gives "*****".
  const auto length = static_cast<std::size_t>(field.length);
  std::string cell(length, ' ');
  if (digits.size() > length) {
    cell.assign(length, '*');
  } else {
    cell.replace(length - digits.size(), digits.size(), digits);
  }
  Store(record, field, cell);
}

int UsableDecimals(const DbfField& field) {
  return field.decimals < 0 ? 0 : field.decimals;
}

// Blank text gives nullopt. A leading '+' is dropped because from_chars does not take it, and text
// that does not parse, or parses to inf or nan, reads as 0.
std::optional<double> ParseNumber(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

// A whole number written as digits with an optional sign, read exactly; a double would lose
// the last digits of 16 or more.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text) {
  // The whole text must be consumed, so "3.5" or a value beyond int64 gives nullopt and callers
  // fall back to ParseNumber.
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool IsNumberField(const DbfFieldDef& field) {
  return field.type == 'N' || field.type == 'F';
}

bool IsIntegerField(const DbfFieldDef& field) {
  return IsNumberField(field) && field.decimals <= 0;
}

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  auto isContinuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // Walks back over at most three continuation bytes to reach the lead byte of the character lying
  // across the cut. For example, with 61 C3 A9 and maxBytes 2, start goes back to 1, the lead byte
  // gives a width of 2, and 1 + 2 > 2 cuts the text to the single byte 61.
  std::size_t start = maxBytes;
  while (start > 0 && maxBytes - start < 3 && isContinuation(start)) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  std::size_t width = 1;
  if ((lead & 0xE0) == 0xC0) {
    width = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    width = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    width = 4;
  }
  // Only a character that really starts at start and crosses the cut is dropped whole;
  // bytes that are no UTF-8 are cut where they fall.
  if (start < maxBytes && start + width > maxBytes) return text.substr(0, start);
  return text.substr(0, maxBytes);
}

bool FieldIsNull(std::string_view record, const DbfField& field) {
  return Raw(record, field).find_first_not_of(' ') == std::string_view::npos;
}

std::string FieldText(std::string_view record, const DbfField& field) {
  const std::string_view raw = Raw(record, field);
  if (field.type == 'C') {
    const auto last = raw.find_last_not_of(' ');
    return std::string(last == std::string_view::npos ? std::string_view{}
                                                      : raw.substr(0, last + 1));
  }
  return std::string(TrimBlanks(raw));
}

std::optional<double> FieldNumber(std::string_view record, const DbfField& field) {
  return ParseNumber(Raw(record, field));
}

// The exact parse comes first so that 19-digit values keep every digit; otherwise the double is
// truncated toward zero, so "-12.9" gives -12.
std::optional<std::int64_t> FieldInteger(std::string_view record, const DbfField& field) {
  if (const auto whole = ParseWholeNumber(Raw(record, field))) return whole;
  const auto value = ParseNumber(Raw(record, field));
  if (!value) return std::nullopt;
  // Magnitudes outside roughly the int64 range give 0 instead of an out-of-range cast.
  if (*value >= 9.2e18 || *value <= -9.2e18) return 0;
  return static_cast<std::int64_t>(*value);
}

void SetFieldNull(std::string& record, const DbfField& field) {
  Store(record, field, {});
}

// For integer fields, whole text is stored exactly. Other number text goes through ParseNumber:
// blank text empties the field, and a whole value such as "1e3" is stored as the integer 1000.
void SetFieldText(std::string& record, const DbfField& field, std::string_view text) {
  if (IsNumberField(field)) {
    if (IsIntegerField(field)) {
      if (const auto whole = ParseWholeNumber(text)) {
        SetFieldInteger(record, field, *whole);
        return;
      }
    }
    const auto value = ParseNumber(text);
    if (!value) {
      SetFieldNull(record, field);
    } else if (IsIntegerField(field) && std::trunc(*value) == *value && std::abs(*value) < 9.2e18) {
      SetFieldInteger(record, field, static_cast<std::int64_t>(*value));
    } else {
      SetFieldNumber(record, field, *value);
    }
    return;
  }
  // Non-number fields get whole UTF-8 characters only, and Store pads the rest with blanks.
  Store(record, field, CutUtf8(text, static_cast<std::size_t>(field.length)));
}

void SetFieldInteger(std::string& record, const DbfField& field, std::int64_t value) {
  // A number field with decimals shows them, so 5 in a field of length 6 with 2 decimals becomes "
  // 5.00".
  if (IsNumberField(field) && UsableDecimals(field) > 0) {
    SetFieldNumber(record, field, static_cast<double>(value));
    return;
  }
  const std::string digits = std::to_string(value);
  if (IsNumberField(field)) {
    StoreRightAligned(record, field, digits);
  } else {
    SetFieldText(record, field, digits);
  }
}

void SetFieldNumber(std::string& record, const DbfField& field, double value) {
  if (!IsNumberField(field)) {
    char text[64];
    // %g keeps six significant digits, so 3.14159265 is stored as "3.14159".
    std::snprintf(text, sizeof text, "%g", value);
    SetFieldText(record, field, text);
    return;
  }
  if (!std::isfinite(value)) {
    SetFieldNull(record, field);
    return;
  }
  // std::to_chars ignores the locale, so the decimal sign is always ".".
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                    UsableDecimals(field));
  if (result.ec != std::errc()) {
    // A string one longer than the field forces StoreRightAligned to fill the field with
    // asterisks.
    StoreRightAligned(record, field, std::string(static_cast<std::size_t>(field.length) + 1, '*'));
    return;
  }
  std::string_view digits(text, static_cast<std::size_t>(result.ptr - text));
  // A negative value that rounds to zero loses its sign. For example, -0.004 with 2 decimals gives
  // "-0.00", which is stored as "0.00".
  if (digits == "-0" ||
      (digits.starts_with("-0.") && digits.find_first_not_of("0.", 1) == std::string_view::npos)) {
    digits.remove_prefix(1);  // no "-0"
  }
  StoreRightAligned(record, field, digits);
}

}  // namespace ionlog::table
