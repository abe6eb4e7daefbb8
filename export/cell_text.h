#pragma once

#include <string>
#include <string_view>

#include "table/measurement_table.h"

namespace ionlog::exporting {

// A field's value on the table's current row as a cell shows it: text fields as the table returns
// them; number fields in the shortest general form of up to 15 significant digits ("12", "-0.5"
// with decimal_separator in place of "."); empty text for a field without a value.
std::string CellText(const table::TableField& field, std::string_view decimal_separator);

}  // namespace ionlog::exporting
