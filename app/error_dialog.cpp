/*
 * Keeps one process-wide presenter and killer, each a function-local static that starts as the
 * real message box and immediate exit. The setters replace them and ResetErrorDialog restores
 * both. ReportError formats the message, asks the presenter, and calls the killer unless the
 * answer is OK.
 */
#include "app/error_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <utility>

namespace ionlog::app {
namespace {

bool ShowErrorBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text,
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Ok);
  // Closing the box any way other than OK counts as kill.
  return box.exec() == QMessageBox::Ok;
}

void KillProgram() {
  // _Exit ends at once, without atexit handlers or static destructors.
  std::_Exit(EXIT_FAILURE);
}

ErrorPresenter& Presenter() {
  static ErrorPresenter presenter = ShowErrorBox;
  return presenter;
}

ProgramKiller& Killer() {
  static ProgramKiller killer = KillProgram;
  return killer;
}

}  // namespace

QString ErrorDialogText(const std::string& message) {
  QString text = QString::fromStdString(message);
  if (!text.endsWith('.')) text += '.';
  return QString(
             "%1%2Press Ok to ignore and risk data corruption.%3Press Cancel to kill the program.")
      .arg(text, "\n\n", "\n");
}

void SetErrorPresenter(ErrorPresenter presenter) {
  Presenter() = std::move(presenter);
}
void SetProgramKiller(ProgramKiller killer) {
  Killer() = std::move(killer);
}

void ResetErrorDialog() {
  Presenter() = ShowErrorBox;
  Killer() = KillProgram;
}

void ReportError(const std::string& message) {
  if (!Presenter()(ErrorDialogText(message))) Killer()();
}

}  // namespace ionlog::app
