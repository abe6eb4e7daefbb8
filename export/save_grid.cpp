/*
 * Carries out the save command. It picks the dialog's starting folder, shows the dialog, and
 * normalizes the chosen name's separators and extension. It then dispatches on the chosen type to
 * the table copy or to one of three file writers. WriteSpreadsheet feeds StreamGridAsXml into a
 * ReplacingFile that is created only once the first piece arrives.
 */
#include "export/save_grid.h"

#include <optional>
#include <system_error>

#include "export/csv_export.h"
#include "export/replacing_file.h"
#include "export/xlsx_export.h"
#include "settings/path_separators.h"

namespace ionlog::exporting {

std::string_view ExtensionForType(int type) {
  switch (type) {
    case kDbfType:
      return ".dbf";
    case kWorkbookType:
      return ".xlsx";
    case kCsvType:
      return ".csv";
    default:
      return ".xls";
  }
}

std::string WithExtension(std::string_view path, std::string_view extension) {
  size_t name_start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    // name_start is one past the last separator, so a dot in a folder name is not taken for the
    // extension. In "a.b/report" the dot at 1 lies before name_start 4, so ".xls" is appended.
    if (settings::IsDirSeparator(path[i])) name_start = i + 1;
  }
  const size_t dot = path.rfind('.');
  std::string result(
      path.substr(0, dot != std::string_view::npos && dot >= name_start ? dot : path.size()));
  result.append(extension);
  return result;
}

std::filesystem::path InitialFolder(std::string_view db,
                                    const std::filesystem::path& executable_folder) {
  if (db.empty()) return executable_folder;
  const std::filesystem::path file(db);
  std::error_code ec;
  // The error_code overloads make an unreadable path count as missing instead of throwing; a db
  // that names a folder also falls back to the executable folder.
  if (std::filesystem::exists(file, ec) && !std::filesystem::is_directory(file, ec)) {
    return file.parent_path();
  }
  return executable_folder;
}

void WriteSpreadsheet(const GridSource& grid, const std::filesystem::path& path) {
  // Made with the first piece, so a table that fails before it leaves no file behind.
  std::optional<ReplacingFile> file;
  const bool written = StreamGridAsXml(grid, [&](std::string_view piece) {
    // The field lookup happens before the first piece, so a failed lookup never creates a
    // temporary file.
    if (!file) file.emplace(path);
    file->Write(piece);
  });
  // file is always set when written is true, since a successful stream always ends with a write.
  if (written) file->Commit();
}

void SaveGrid(const GridSource& grid, std::string_view db,
              const std::filesystem::path& executable_folder, SaveDialog& dialog,
              const std::function<void(const std::string&)>& copy_table,
              const std::function<void(const std::string&, std::string_view)>& written) {
  const std::filesystem::path folder = InitialFolder(db, executable_folder);
  if (!GridHasData(grid)) return;
  if (!dialog.Execute(kSaveGridFilter, folder)) return;

  // The separators are fixed before the extension is added, so WithExtension finds the name's true
  // start.
  dialog.SetFileName(settings::ToPlatformSeparators(dialog.FileName()));
  const int type = dialog.FilterIndex();
  const std::string path = WithExtension(dialog.FileName(), ExtensionForType(type));
  dialog.SetFileName(path);
  switch (type) {
    case kDbfType:
      copy_table(path);
      break;
    case kWorkbookType:
      WriteWorkbook(grid, path);
      break;
    case kCsvType:
      WriteCsv(grid, path);
      break;
    default:
      WriteSpreadsheet(grid, path);
  }
  // substr(1) drops the leading dot, so ".xlsx" becomes "xlsx". This line is reached only when the
  // writer returned; a throw skips it.
  if (type != kDbfType && written) written(path, ExtensionForType(type).substr(1));
}

}  // namespace ionlog::exporting
