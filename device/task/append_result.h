#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "device/task/locale_format.h"
#include "device/task/result_decoding.h"
#include "table/measurement_table.h"

namespace ionlog::device {

// Appends one row to the measurement table from a 31-byte result reply (poll:
// notebookEntry 0) or notebook record (notebookEntry = the download's counter k). Runs on the
// user-interface thread. N is the last row's N + 1 (1 in an empty table).
//
// Poll: the row is posted directly and the grid's display is let through once so it shows the
// row at once. A refused post (two polls with the same key) cancels the row and rethrows.
// Notebook: the post is guarded by the unique key. A row whose key is already stored is
// cancelled silently and false is returned; any other failure cancels the row and rethrows.
// Returns true when the row was stored.
// pollNote, when not empty, is the NOTE of a polled row in place of the two spaces (the sample
// being measured); notebook rows keep their own.
bool AppendResult(table::MeasurementTable& table, std::span<const std::uint8_t> reply,
                  int notebookEntry, const DateTime& now, const LocaleFormat& locale,
                  const std::string& pollNote = {});

// True for the table's refusal of a row whose key is already stored.
bool IsKeyViolation(const std::exception& error);

// The same with the PC's clock and the process-wide locale setting.
bool AppendResult(table::MeasurementTable& table, std::span<const std::uint8_t> reply,
                  int notebookEntry, const std::string& pollNote = {});

}  // namespace ionlog::device
