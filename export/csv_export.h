#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "export/grid_export.h"
#include "settings/export_settings.h"

namespace ionlog::exporting {

// One CSV field: quoted (inner quotes doubled) when it holds the separator, a quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view text, char separator = ',');

// The dialect for a window in language ("ru": ";" and ","; otherwise "," and "."), with the
// choices stored in [Export] over it. A stored separator equal to the decimal mark is not
// taken (the file could not be split): the language's pair stands. The byte order mark is on
// by default where windows_default says so.
CsvDialect ChooseCsvDialect(std::string_view language, const settings::ExportSettings& stored,
                            bool windows_default);

// A column title as a CSV header: the grid's line-break hyphens ("Размер- ность") joined up.
std::string CsvTitle(std::string_view title);

// Writes the grid as CSV in grid.csv's dialect: UTF-8 (a byte order mark in front when
// asked), CR LF line ends, the title row, then one line per row, first to last. DATE and TIME
// make one column of local time in ISO 8601 ("2026-12-16T22:50:26"); values and temperatures
// that read as numbers are written as numbers with the dialect's decimal mark (the
// temperature's "°C" goes into its title); other cells are the texts the grid shows. Streamed
// through a temporary file that replaces path when complete. Nothing is written without data.
void WriteCsv(const GridSource& grid, const std::filesystem::path& path);

}  // namespace ionlog::exporting
