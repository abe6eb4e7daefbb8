#pragma once

#include <string>
#include <string_view>

#include "table/dbf_field.h"
#include "table/measurement_table.h"

namespace ionlog::exporting {

// A field's value on the table's current row as a cell shows it: text fields as the table returns
// them; number fields in the shortest general form of up to 15 significant digits ("12", "-0.5"
// with decimal_separator in place of "."); empty text for a field without a value.
std::string CellText(const table::TableField& field, std::string_view decimal_separator);

// The same cell text read from a record image (the row's bytes as the table file holds them),
// appended to out: for exports that walk many rows without a text of their own per cell.
void AppendCellText(std::string& out, std::string_view record, const table::DbfField& field,
                    std::string_view decimal_separator);

// The cell text of a field that is no number field, in place in the record image.
std::string_view StoredText(std::string_view record, const table::DbfField& field);

}  // namespace ionlog::exporting
