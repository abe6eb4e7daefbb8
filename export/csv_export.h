#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "export/grid_export.h"

namespace ionlog::exporting {

// One CSV field: quoted (inner quotes doubled) when it holds a comma, a quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view text);

// Writes the grid as CSV: UTF-8 with a byte order mark, comma separated, CR LF line ends, the
// title row, then one line per row, first to last. DATE and TIME make one column of local time
// in ISO 8601 ("2026-12-16T22:50:26"); other cells are the texts the grid shows. Streamed
// through a temporary file that replaces path when complete. Nothing is written without data.
void WriteCsv(const GridSource& grid, const std::filesystem::path& path);

}  // namespace ionlog::exporting
