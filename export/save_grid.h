#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "export/grid_export.h"

namespace ionlog::exporting {

// The save dialog's filter; its types are counted from 1.
inline constexpr std::string_view kSaveGridFilter =
    "DBF files|*.dbf|XSL files|*.xls|Excel workbook|*.xlsx|CSV|*.csv";
enum SaveFileType { kDbfType = 1, kSpreadsheetType = 2, kWorkbookType = 3, kCsvType = 4 };

// ".dbf", ".xls", ".xlsx", ".csv" for types 1 to 4; ".xls" for any other.
std::string_view ExtensionForType(int type);

// Replaces everything from the last "." after the last directory separator by extension, or
// appends extension when the file name holds no ".": "report" and "report.txt" give
// "report.xls"; "a.b/report" gives "a.b/report.xls".
std::string WithExtension(std::string_view path, std::string_view extension);

// The folder a file dialog opens in: that of the file named by db when that file exists,
// else executable_folder.
std::filesystem::path InitialFolder(std::string_view db,
                                    const std::filesystem::path& executable_folder);

// Creates or replaces the spreadsheet file of the grid, written as it is made (see
// StreamGridAsXml). The old file stays whole until the new one is complete. Nothing is written
// without data, or when the table fails before the first piece. Throws FileError "Unable to
// create file "<path>"" when the file cannot be made or written.
void WriteSpreadsheet(const GridSource& grid, const std::filesystem::path& path);

// The window's save dialog SDDBA; it keeps its file name and type between uses.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the modal dialog with that filter, opening in initial_folder; false when cancelled.
  virtual bool Execute(std::string_view filter, const std::filesystem::path& initial_folder) = 0;
  virtual std::string FileName() const = 0;
  virtual void SetFileName(const std::string& path) = 0;
  // The chosen type: kDbfType or kSpreadsheetType.
  virtual int FilterIndex() const = 0;
};

// The whole save command (SaveGridClick): with no data stops before the dialog; otherwise shows
// the dialog, puts the platform's separators and the type's extension into the chosen name
// (stored back into the dialog), then hands the path to copy_table (type 1, the table's
// CopyTable) or writes the spreadsheet, workbook or CSV file. db is the stored value DB.
// written, when given, is told of each file written (not of a table copy): its path and format
// ("xls", "xlsx", "csv").
void SaveGrid(const GridSource& grid, std::string_view db,
              const std::filesystem::path& executable_folder, SaveDialog& dialog,
              const std::function<void(const std::string&)>& copy_table,
              const std::function<void(const std::string&, std::string_view)>& written = {});

}  // namespace ionlog::exporting
