#pragma once

#include <functional>
#include <string_view>

#include "table/measurement_table.h"

namespace ionlog::exporting {

// Calls row() with the record image (the row's bytes as the table file holds them, deletion
// flag first) of every row of the open table, first to last in its walking order, starting with
// First(), which posts a row in editing. Rows in file order are read in chunks of about a
// megabyte without moving the cursor, so a row costs no read and no notice to the grid of its
// own; rows in the order of an index come one by one through the cursor. The caller puts the
// cursor back where it wants it.
void ForEachRecord(table::MeasurementTable& table,
                   const std::function<void(std::string_view record)>& row);

// The same rows a block at a time: records back to back, each RecordLength() bytes, about a
// megabyte of them in each block but the last.
void ForEachRecordBlock(table::MeasurementTable& table,
                        const std::function<void(std::string_view records)>& block);

}  // namespace ionlog::exporting
