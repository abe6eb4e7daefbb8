#include "app/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace ionlog::app {

Prompts Prompts::Interactive() {
  Prompts p;
  p.confirmDelete = [](QWidget* parent) {
    return QMessageBox::question(parent, QApplication::applicationName(),
                                 QCoreApplication::translate("Prompts", "Delete record?"),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  p.message = [](QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationName(), text);
  };
  p.detailedMessage = [](QWidget* parent, const QString& text, const QString& details) {
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(), text,
                    QMessageBox::Ok, parent);
    box.setInformativeText(details);
    box.exec();
  };
  p.openFile = [](QWidget* parent, const QString& folder) -> std::optional<QString> {
    QFileDialog dialog(parent, QCoreApplication::translate("Prompts", "Open existing file"), folder,
                       "DBF files (*.dbf)");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("dbf");
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
  };
  p.saveFile = [](QWidget* parent, const SaveRequest& request) -> std::optional<SaveChoice> {
    QFileDialog dialog(parent, request.title, request.folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    if (request.type >= 1 && request.type <= request.filters.size()) {
      dialog.selectNameFilter(request.filters[request.type - 1]);
    }
    // The extension rule, not the dialog, decides the name; an existing file is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const int type = static_cast<int>(request.filters.indexOf(dialog.selectedNameFilter())) + 1;
    return SaveChoice{dialog.selectedFiles().front(), type > 0 ? type : request.type};
  };
  p.quit = [] {
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  };
  return p;
}

}  // namespace ionlog::app
