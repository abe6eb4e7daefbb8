// The workbook writer of a build without libxlsxwriter: asked for a workbook, it says that this
// build cannot write one, and writes nothing.
#include "export/xlsx_export.h"
#include "settings/file_error.h"

namespace ionlog::exporting {

void WriteWorkbook(const GridSource& grid, const std::filesystem::path& path) {
  if (!GridHasData(grid)) return;
  throw settings::FileError("Unable to create file \"" + path.string() +
                            "\": Excel workbooks are not available in this build");
}

}  // namespace ionlog::exporting
