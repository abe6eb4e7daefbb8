/*
 * Fills every Prompts function with a Qt modal dialog titled with the application name; each one
 * blocks in exec until answered. Refusing or cancelling maps to false, kCancel or an empty
 * optional, so callers test only the positive answer. Only quit does not block: it posts the exit
 * to the event loop.
 */
#include "app/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace ionlog::app {

Prompts Prompts::Interactive() {
  Prompts p;
  p.confirmDelete = [](QWidget* parent) {
    // Only OK counts as consent; Cancel or closing the box returns false.
    return QMessageBox::question(parent, QApplication::applicationName(),
                                 QCoreApplication::translate("Prompts", "Delete record?"),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  p.confirmClearTable = [](QWidget* parent, qint64 rows, const QString& table) {
    // The arguments fill %1 and %2 in order: 120 rows of MEAS.DBF give "...все 120 записей таблицы
    // MEAS.DBF?".
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                    QCoreApplication::translate("Prompts", "Удалить все %1 записей таблицы %2?")
                        .arg(rows)
                        .arg(table),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("Prompts", "Да"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("Prompts", "Нет"));
    // No is both the default and the escape button, so Enter or Escape leaves the table untouched.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  p.askNotebookClear = [](QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                    QCoreApplication::translate("Prompts", "Очистить блокнот прибора?"),
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QCoreApplication::translate(
        "Prompts",
        "Прибор не сообщает, сколько записей в блокноте. Сначала считать: весь блокнот будет "
        "записан в таблицу, и блокнот очистится, только если сохранены все записи."));
    QPushButton* first = box.addButton(
        QCoreApplication::translate("Prompts", "Считать, затем очистить"), QMessageBox::AcceptRole);
    QPushButton* anyway = box.addButton(
        QCoreApplication::translate("Prompts", "Очистить без чтения"), QMessageBox::DestructiveRole);
    QPushButton* cancel =
        box.addButton(QCoreApplication::translate("Prompts", "Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(first);
    box.setEscapeButton(cancel);
    box.exec();
    // The answer comes from the clicked button, not from exec's return value; any other outcome
    // falls through to kCancel.
    if (box.clickedButton() == first) return NotebookClearChoice::kDownloadThenClear;
    if (box.clickedButton() == anyway) return NotebookClearChoice::kClearAnyway;
    return NotebookClearChoice::kCancel;
  };
  p.askReason = [](QWidget* parent, const QString& what) -> std::optional<QString> {
    bool ok = false;
    const QString reason = QInputDialog::getText(
        parent, QApplication::applicationName(),
        QCoreApplication::translate("Prompts", "%1\nПричина:").arg(what), QLineEdit::Normal,
        QString(), &ok);
    // An accepted empty text is returned as an empty reason, which differs from nothing on cancel.
    if (!ok) return std::nullopt;
    return reason;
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
    // Cancelling, or accepting with no file, yields an empty optional.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
  };
  p.saveFile = [](QWidget* parent, const SaveRequest& request) -> std::optional<SaveChoice> {
    QFileDialog dialog(parent, request.title, request.folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    // type is 1-based: with two filters, type 2 selects the second; a type outside 1 to N leaves
    // the dialog's own first filter.
    if (request.type >= 1 && request.type <= request.filters.size()) {
      dialog.selectNameFilter(request.filters[request.type - 1]);
    }
    // The extension rule, not the dialog, decides the name; an existing file is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // indexOf gives -1 for an unknown filter, so type becomes 0 and falls back to the requested
    // type; picking the second filter gives 1 + 1 = 2.
    const int type = static_cast<int>(request.filters.indexOf(dialog.selectedNameFilter())) + 1;
    return SaveChoice{dialog.selectedFiles().front(), type > 0 ? type : request.type};
  };
  p.quit = [] {
    // Queued, so the caller finishes first; the event loop then ends with exit code 1.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  };
  return p;
}

}  // namespace ionlog::app
