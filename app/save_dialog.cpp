/*
 * Turns a pipe-separated filter string into Qt name filters and runs the save prompt through
 * Prompts. The path and type chosen are remembered and offered again on the next call.
 */
#include "app/save_dialog.h"

#include <QCoreApplication>

namespace ionlog::app {

QStringList NameFilters(std::string_view filter) {
  const QStringList parts = QString::fromUtf8(filter.data(), filter.size()).split('|');
  QStringList filters;
  // Entries are taken two at a time, and a trailing description without a pattern is dropped. For
  // example, "A|*.a|B" gives only "A (*.a)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << QString("%1 (%2)").arg(parts[i], parts[i + 1]);
  }
  return filters;
}

bool SaveFileDialog::Execute(std::string_view filter, const std::filesystem::path& initial_folder) {
  SaveRequest request;
  request.title = QCoreApplication::translate("Prompts", "Save file as");
  request.filters = NameFilters(filter);
  request.type = type_;
  request.folder = QString::fromStdString(initial_folder.string());
  request.fileName = QString::fromStdString(fileName_);
  const std::optional<SaveChoice> choice = prompts_.saveFile(parent_, request);
  if (!choice) return false;
  fileName_ = choice->path.toStdString();
  type_ = choice->type;
  return true;
}

}  // namespace ionlog::app
