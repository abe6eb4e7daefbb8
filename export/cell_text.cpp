#include "export/cell_text.h"

#include <charconv>

namespace ionlog::exporting {

std::string CellText(const table::TableField& field, std::string_view decimal_separator) {
  if (field.IsNull()) return {};
  if (!field.IsNumber()) return field.AsText();

  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, field.AsFloat(),
                                    std::chars_format::general, 15);
  std::string text;
  for (const char* p = buffer; p != result.ptr; ++p) {
    if (*p == '.') {
      text.append(decimal_separator);
    } else {
      text.push_back(*p);
    }
  }
  return text;
}

}  // namespace ionlog::exporting
