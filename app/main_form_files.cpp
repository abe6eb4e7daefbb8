// The main window's File commands and its settings: restore on the first show, save on close.

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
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
#include "settings/view_language.h"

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
    // The trend pane as the window last had it.
    if (settings::StoredTrendShown(IniPropStorage1.File())) {
      MITrend->setChecked(true);
      Guarded([this] { ShowTrendPane(true); });
    }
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
  CancelTableLoad();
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
  BeginTableLoad(path);
}

void TMainForm::BeginTableLoad(const std::string& path) {
  CancelTableLoad();
  const QString before = windowTitle();
  const int generation = ++loadGeneration_;
  // Told on the reading thread; the table is taken over on this one.
  loading_ = tables_->BeginOpen(path, [this, generation] {
    QMetaObject::invokeMethod(
        this, [this, generation] { Guarded([&] { FinishTableLoad(generation); }); },
        Qt::QueuedConnection);
  });
  if (!loading_) return;
  captionBeforeLoad_ = before;
  SetCaption("Чтение данных - " + path);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  ApplyLocks();
  ShowLoadProgress();
  loadProgressTimer_->start();
}

void TMainForm::ShowLoadProgress() {
  if (!loading_) return;
  const auto [done, total] = loading_->Progress();
  const int percent = total == 0 ? 0 : static_cast<int>(100.0 * done / total);
  ShowStatus(tr("Reading table: %1%").arg(percent));
}

void TMainForm::EndTableLoad() {
  loadProgressTimer_->stop();
  QApplication::restoreOverrideCursor();
  ShowStatus(QString());
  ApplyLocks();
}

void TMainForm::FinishTableLoad(int generation) {
  if (generation != loadGeneration_ || !loading_) return;
  const std::unique_ptr<table::PendingOpen> pending = std::move(loading_);
  EndTableLoad();
  try {
    tables_->FinishOpen(*pending);
  } catch (...) {
    // A table that could not be read leaves the caption as it was before.
    if (!TargetDbf.IsOpen()) setWindowTitle(captionBeforeLoad_);
    throw;
  }
}

void TMainForm::CancelTableLoad() {
  if (!loading_) return;
  ++loadGeneration_;
  loading_->Cancel();
  loading_.reset();
  EndTableLoad();
  setWindowTitle(captionBeforeLoad_);
}

void TMainForm::WaitForTableLoad() {
  while (loading_) {
    if (loading_->Done()) {
      QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    } else {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
  }
}

void TMainForm::ANewExecute() {
  if (!SDDBA->Execute("DBF files|*.dbf", InitialFolder())) return;
  CancelTableLoad();
  const std::string path = exporting::WithExtension(SDDBA->FileName(), ".dbf");
  SDDBA->SetFileName(path);
  tables_->NewTable(path);
}

void TMainForm::AOpenExecute() {
  const std::optional<QString> path =
      prompts_.openFile(this, QString::fromStdString(InitialFolder().string()));
  if (path) BeginTableLoad(path->toStdString());
}

void TMainForm::ACloseExecute() {
  CancelTableLoad();
  tables_->CloseTable();
}

void TMainForm::ASaveAsExecute() {
  SaveGridButton->click();
}

}  // namespace ionlog::app
