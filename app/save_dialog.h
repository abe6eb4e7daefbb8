#pragma once

#include <QStringList>

#include "app/prompts.h"
#include "export/save_grid.h"

namespace ionlog::app {

// "DBF files|*.dbf|XSL files|*.xls|..." as Qt name filters: "DBF files (*.dbf)", "XSL files (*.xls)",
// and so on.
QStringList NameFilters(std::string_view filter);

// The save dialog SDDBA: title "Save file as", no overwrite question; keeps the file name and the
// type last chosen (type 2, the spreadsheet, at start).
class SaveFileDialog : public exporting::SaveDialog {
 public:
  SaveFileDialog(QWidget* parent, const Prompts& prompts) : parent_(parent), prompts_(prompts) {}

  bool Execute(std::string_view filter, const std::filesystem::path& initial_folder) override;
  std::string FileName() const override { return fileName_; }
  void SetFileName(const std::string& path) override { fileName_ = path; }
  int FilterIndex() const override { return type_; }

 private:
  QWidget* parent_;
  const Prompts& prompts_;
  std::string fileName_;
  int type_ = exporting::kSpreadsheetType;
};

}  // namespace ionlog::app
