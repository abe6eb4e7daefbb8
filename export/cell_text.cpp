#include "export/cell_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace ionlog::exporting {
namespace {

std::string_view Raw(std::string_view record, const table::DbfField& field) {
  return record.substr(static_cast<size_t>(field.offset), static_cast<size_t>(field.length));
}

void AppendNumber(std::string& out, double value, std::string_view decimal_separator) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t point = text.find('.');
  if (point == std::string_view::npos) {
    out.append(text);
  } else {
    out.append(text.substr(0, point)).append(decimal_separator).append(text.substr(point + 1));
  }
}

}  // namespace

std::string CellText(const table::TableField& field, std::string_view decimal_separator) {
  if (field.IsNull()) return {};
  if (!field.IsNumber()) return field.AsText();
  std::string text;
  AppendNumber(text, field.AsFloat(), decimal_separator);
  return text;
}

std::string_view StoredText(std::string_view record, const table::DbfField& field) {
  std::string_view raw = Raw(record, field);
  // Eight blanks at a time: a note field is mostly blanks.
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  while (raw.size() >= 8) {
    std::uint64_t tail;
    std::memcpy(&tail, raw.data() + raw.size() - 8, 8);
    if (tail != kBlanks) break;
    raw.remove_suffix(8);
  }
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  if (field.type != 'C') {
    while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
  }
  return raw;
}

void AppendCellText(std::string& out, std::string_view record, const table::DbfField& field,
                    std::string_view decimal_separator) {
  if (!table::IsNumberField(field)) {
    out.append(StoredText(record, field));
    return;
  }
  // Plain digits, as whole numbers are stored, are their own shortest form without leading
  // zeros (up to 15 of them, where the general form would turn to an exponent); anything else
  // is read and written as a number.
  const std::string_view digits = StoredText(record, field);
  if (digits.empty()) return;
  if (digits.size() <= 15 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const size_t first = digits.find_first_not_of('0');
    out.append(first == std::string_view::npos ? std::string_view("0") : digits.substr(first));
    return;
  }
  AppendNumber(out, table::FieldNumber(record, field).value_or(0.0), decimal_separator);
}

}  // namespace ionlog::exporting
