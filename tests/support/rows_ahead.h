#pragma once

#include "table/measurement_table.h"

namespace ionlog::test {

// Appends copies of the table's first row at each of the next `seconds` seconds after its time,
// as a table holds after the PC's clock stepped back over readings already stored: a meter
// started afresh, whose first reading is the same again, then repeats a stored reading.
void StoreFirstRowAhead(table::MeasurementTable& table, int seconds);

}  // namespace ionlog::test
