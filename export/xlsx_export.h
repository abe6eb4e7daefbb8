#pragma once

#include <filesystem>

#include "export/grid_export.h"

namespace ionlog::exporting {

// Writes the grid as an Excel workbook, row by row so that memory does not grow with the rows:
// one sheet with the grid's visible columns, titles and widths; the title row bold, frozen and
// filtered; number fields as numbers; VALUE and T as numbers when their texts read as numbers
// (T shown with "°C"), as text otherwise; DATE and TIME as one date-time cell in the place of
// TIME; other cells as text. The workbook is made under a temporary name and replaces path when
// complete. Nothing is written without data. Throws FileError "Unable to create file "<path>"".
void WriteWorkbook(const GridSource& grid, const std::filesystem::path& path);

}  // namespace ionlog::exporting
