// The main window's File commands and its settings: restore on the first show, save on close.

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "app/close_up_combo_box.h"
#include "app/error_dialog.h"
#include "app/main_form.h"
#include "app/save_dialog.h"
#include "app/window_hooks.h"
#include "device/task/current_task.h"
#include "export/save_grid.h"

namespace ionlog::app {
namespace {

void PumpHandOvers() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

}  // namespace

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!IniPropStorage1.Restored() && !event->spontaneous()) {
    Guarded([this] { IniPropStorage1.Restore(*this); });
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool saved = false;
  Guarded([&] {
    IniPropStorage1.Save(*this);
    saved = true;
  });
  if (!saved) {
    // The settings could not be written: the window stays, a second close tries again.
    event->ignore();
    return;
  }
  // A running task is stopped as Stop would (a polling task tells the meter) before the window
  // goes, and never reaches the window afterwards.
  Timer1->stop();
  ShutDownTasks();
  event->accept();
}

void TMainForm::ShutDownTasks() {
  if (!hooks_) return;
  const bool allEnded =
      device::LiveTaskCount() == 0 || device::StopAllTasksForShutdown(PumpHandOvers);
  hooks_->Detach();
  // A task still alive after the shutdown gave up may yet call its hooks: leave them to it,
  // detached from the window, rather than destroy them under its feet.
  if (!allEnded) static_cast<void>(hooks_.release());
}

void TMainForm::IniPropStorage1RestoreProperties(settings::IniPropStorage& sender) {
  settings::RestoreProperties(sender, *this);
}

void TMainForm::IniPropStorage1SavingProperties(settings::IniPropStorage& sender) {
  settings::SavingProperties(sender, *this);
}

settings::WindowGeometry TMainForm::Geometry() const {
  const QRect g = geometry();
  return {g.height(), g.x(), g.y(), g.width()};
}

void TMainForm::SetGeometry(const settings::WindowGeometry& g) {
  setGeometry(g.left, g.top, g.width, g.height);
}

void TMainForm::OpenTable(const std::string& path) {
  tables_->OpenTable(path);
}

void TMainForm::ANewExecute() {
  if (!SDDBA->Execute("DBF files|*.dbf", InitialFolder())) return;
  const std::string path = exporting::WithExtension(SDDBA->FileName(), ".dbf");
  SDDBA->SetFileName(path);
  tables_->NewTable(path);
}

void TMainForm::AOpenExecute() {
  const std::optional<QString> path =
      prompts_.openFile(this, QString::fromStdString(InitialFolder().string()));
  if (path) tables_->OpenTable(path->toStdString());
}

void TMainForm::ACloseExecute() {
  tables_->CloseTable();
}

void TMainForm::ASaveAsExecute() {
  SaveGridButton->click();
}

}  // namespace ionlog::app
