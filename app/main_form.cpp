// Handlers of the main window that do not start device tasks.

#include "app/main_form.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>

#include "app/clickable_panel.h"
#include "app/close_up_combo_box.h"
#include "app/error_dialog.h"
#include "app/grid_columns.h"
#include "app/measurement_model.h"
#include "app/mode_form.h"
#include "app/save_dialog.h"
#include "app/translation.h"
#include "app/trend_feed.h"
#include "app/trend_pane.h"
#include "app/window_hooks.h"
#include "device/task/current_task.h"
#include "export/save_grid.h"

namespace ionlog::app {
namespace {

// Connects a signal to a handler of the form that takes no arguments, running it inside Guarded so
// that an exception goes to the error guard instead of leaving the slot. Any arguments the signal
// carries are dropped, which lets valueChanged, timeout and triggered share this one helper.
template <typename Sender, typename Signal>
void Bind(TMainForm* form, Sender* sender, Signal signal, void (TMainForm::*handler)()) {
  QObject::connect(sender, signal, form, [form, handler] { Guarded([&] { (form->*handler)(); }); });
}

}  // namespace

// The order matters: an unfinished table load is called off and every device task is ended before
// the publisher stops.
TMainForm::~TMainForm() {
  CancelTableLoad();
  ShutDownTasks();
  // Rows the broker has not acknowledged by then stay due in their tables for the next start.
  if (publisher_) publisher_->Stop();
  // The grid's model and the trend listen to TargetDbf, which goes before the window's
  // children do.
  IonRxDBGrid->setModel(nullptr);
  delete IonDatasource;
  delete TrendPane1;
  delete TrendData;
}

// The starter launches a task with the given command, not suspended, and tells the dialog only
// whether a task was created.
void TMainForm::SetModeForm(TModeForm* form) {
  modeForm_ = form;
  modeForm_->SetTaskStarter(
      [this](int command) { return StartTask(command, false) != nullptr; });
}

// IonDatasource stays null until this runs, so any code that sets its callbacks, as BuildAudit
// does, must come after it.
void TMainForm::ConnectHandlers() {
  hooks_ = std::make_unique<WindowHooks>(*this);
  SDDBA = std::make_unique<SaveFileDialog>(this, prompts_);
  IonDatasource = new MeasurementModel(TargetDbf);
  IonRxDBGrid->setModel(IonDatasource);
  const auto& columns = GridColumns();
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    IonRxDBGrid->setColumnWidth(i, columns[i].width);
  }
  // Moves the view's selection to the model's current row and keeps the user's column, else column
  // 0. A negative row means no row and leaves the view as it is.
  connect(IonDatasource, &MeasurementModel::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    const QModelIndex current = IonRxDBGrid->currentIndex();
    const QModelIndex target = IonDatasource->index(row, current.isValid() ? current.column() : 0);
    IonRxDBGrid->setCurrentIndex(target);
    IonRxDBGrid->scrollTo(target);
  });
  IonRxDBGrid->installEventFilter(this);

  Bind(this, Panel1, &ClickablePanel::clicked, &TMainForm::Panel1Click);
  Bind(this, StartButton, &QPushButton::clicked, &TMainForm::StartButtonClick);
  Bind(this, StopButton, &QPushButton::clicked, &TMainForm::StopButtonClick);
  Bind(this, DevModeButton, &QPushButton::clicked, &TMainForm::DevModeButtonClick);
  Bind(this, PortComboBox, &CloseUpComboBox::closedUp, &TMainForm::PortComboBoxCloseUp);
  Bind(this, PortComboBox, &CloseUpComboBox::steppedTo, &TMainForm::PortComboBoxCloseUp);
  Bind(this, GetNoteButton, &QPushButton::clicked, &TMainForm::GetNoteButtonClick);
  Bind(this, ClearNoteButton, &QPushButton::clicked, &TMainForm::ClearNoteButtonClick);
  Bind(this, ClearGridButton, &QPushButton::clicked, &TMainForm::ClearGridClick);
  Bind(this, CopyGridButton, &QPushButton::clicked, &TMainForm::CopyGridClick);
  Bind(this, SaveGridButton, &QPushButton::clicked, &TMainForm::SaveGridClick);
  // valueChanged carries the new value, which Bind drops, so the handler reads the spin box again.
  Bind(this, IntervalSpinEdit, &QSpinBox::valueChanged, &TMainForm::IntervalSpinEditChange);
  Bind(this, Timer1, &QTimer::timeout, &TMainForm::Timer1Timer);
  Bind(this, MINew, &QAction::triggered, &TMainForm::ANewExecute);
  Bind(this, MIOpen, &QAction::triggered, &TMainForm::AOpenExecute);
  Bind(this, MenuItem1, &QAction::triggered, &TMainForm::ASaveAsExecute);
  Bind(this, MIClose, &QAction::triggered, &TMainForm::ACloseExecute);
  Bind(this, MIQuit, &QAction::triggered, &TMainForm::MIQuitClick);
  Bind(this, MIRefreshP, &QAction::triggered, &TMainForm::MIRefreshPClick);
  Bind(this, MMode, &QAction::triggered, &TMainForm::DevModeButtonClick);
  // PortItemClick needs the action that was triggered, so this connection cannot go through Bind,
  // which only forwards to handlers without arguments.
  connect(PortItems, &QActionGroup::triggered, this,
          [this](QAction* item) { Guarded([&] { PortItemClick(item); }); });
}

// The progress bar starts hidden at 0 of 512; StatusBar1Resize later moves it 1 pixel in from the
// status bar's edge.
void TMainForm::FormCreate() {
  IntervalSpinEditChange();
  NotebookProgress = new QProgressBar(StatusBar1);
  NotebookProgress->setObjectName("NotebookProgress");
  NotebookProgress->setTextVisible(false);
  NotebookProgress->hide();
  NotebookProgress->setGeometry(0, 0, StatusBar1->width() - 2, StatusBar1->height() - 2);
  NotebookProgress->setRange(0, 512);
  NotebookProgress->setValue(0);
}

// The null check covers a resize that comes before FormCreate has made the bar.
void TMainForm::StatusBar1Resize() {
  if (NotebookProgress == nullptr) return;
  NotebookProgress->setGeometry(1, 1, StatusBar1->width() - 2, StatusBar1->height() - 2);
  NotebookProgress->setMaximum(512);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == StatusBar1 && event->type() == QEvent::Resize) {
    Guarded([this] { StatusBar1Resize(); });
  } else if (watched == IonRxDBGrid && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Only Ctrl on its own counts, because Ctrl+Shift+Delete is not equal to ControlModifier and
    // falls through. Returning true keeps the grid from also handling the key.
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
      Guarded([this] { GridDeleteRow(); });
      return true;
    }
    // Rows come only from the meter: no key of the grid adds one.
    if (key->key() == Qt::Key_Insert) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::MIQuitClick() {
  close();
}

// The box counts seconds and the timer milliseconds, so a value of 5 gives a tick every 5000 ms.
void TMainForm::IntervalSpinEditChange() {
  Timer1->setInterval(IntervalSpinEdit->value() * 1000);
}

// FillPortList selects no port, so the first one is picked here if any exist. With no ports the
// combo text is empty and PortComboBoxCloseUp returns without changing anything.
void TMainForm::MIRefreshPClick() {
  FillPortList();
  if (PortComboBox->count() > 0) PortComboBox->setCurrentIndex(0);
  PortComboBoxCloseUp();
}

void TMainForm::PortComboBoxCloseUp() {
  const QString text = PortComboBox->currentText();
  if (text.isEmpty()) return;
  for (QAction* item : PortItems->actions()) {
    if (item->text() == text) item->setChecked(true);
  }
}

// Syncs the other way, from a menu item to the combo. A text the combo lacks gives -1 from
// findText, and the combo then shows no selection.
void TMainForm::PortItemClick(QAction* item) {
  item->setChecked(true);
  PortComboBox->setCurrentIndex(PortComboBox->findText(item->text(), Qt::MatchExactly));
}

void TMainForm::SetLocked(bool locked) {
  locked_ = locked;
  ApplyLocks();
}

// Works out every lock-dependent control again from locked_ and the table load, so it can be
// called whenever either one changes. Start and the two notebook buttons need both no task and no
// load; the other controls need only no task. StopButton is not touched.
void TMainForm::ApplyLocks() {
  const bool locked = locked_;
  // Rows need the table: acquisition waits while it is being read.
  for (QWidget* w : {static_cast<QWidget*>(StartButton), static_cast<QWidget*>(GetNoteButton),
                     static_cast<QWidget*>(ClearNoteButton)}) {
    w->setEnabled(!locked && !TableLoading());
  }
  DevModeButton->setEnabled(!locked);
  // A disabled menu also keeps its items' shortcuts (Ctrl+O, Ctrl+Q) from firing.
  for (QMenu* menu : {MFile, MEdit, MPorts}) menu->menuAction()->setEnabled(!locked);
  MMode->setEnabled(!locked);
  for (QWidget* w : {static_cast<QWidget*>(ClearGridButton), static_cast<QWidget*>(SaveGridButton),
                     static_cast<QWidget*>(CopyGridButton), static_cast<QWidget*>(PortComboBox)}) {
    w->setEnabled(!locked);
  }
}

// Pairs with TaskEnded, whose EnableControls matches this DisableControls.
void TMainForm::TaskStarting() {
  SetLocked(true);
  TargetDbf.DisableControls();
}

void TMainForm::TaskEnded() {
  // The polling task is gone (Stop, an error): its timer has nothing left to tick.
  if (device::CurrentTask() == nullptr) Timer1->stop();
  PanelStatus->setBackgroundRole(QPalette::Button);
  SetLocked(false);
  // If moving to the last record throws, the controls are enabled before the exception goes on, so
  // the table's controls are not left disabled.
  try {
    if (TargetDbf.IsOpen() && TargetDbf.RecordCount() > 0) TargetDbf.Last();
  } catch (...) {
    TargetDbf.EnableControls();
    throw;
  }
  TargetDbf.EnableControls();
  // A notebook clear that waits for its download, or a report of one that is done.
  if (notebookPhase_ != NotebookPhase::kNone) {
    // Queued, so AfterNotebookTask runs from the event loop after this handler has returned rather
    // than inside it.
    QMetaObject::invokeMethod(
        this, [this] { Guarded([this] { AfterNotebookTask(); }); }, Qt::QueuedConnection);
  }
}

// AfterNotebookTask reads lastStatus_ and takes a single space as the meter's confirmation that
// the notebook was cleared.
void TMainForm::ShowStatus(const QString& text) {
  lastStatus_ = text;
  StatusPanels[1]->setText(text);
  // The panels keep their fixed widths: a longer text is there in full on hovering.
  StatusPanels[1]->setToolTip(text);
  // repaint draws at once instead of on the next pass of the event loop, so the text shows even
  // while the thread stays busy.
  StatusBar1->repaint();
}

void TMainForm::ShowNotebookCounts(const device::NotebookCounts& counts) {
  NotebookPanel->setText(tr("Notebook: %1 read, %2 stored, %3 present, %4 damaged")
                             .arg(counts.read)
                             .arg(counts.stored)
                             .arg(counts.present)
                             .arg(counts.damaged));
  NotebookPanel->show();
}

// Adds notebookStep_ and stops at the maximum. With a step of 10 and a maximum of 512, the 51st
// step reaches 510 and the 52nd is capped at 512 instead of 520.
void TMainForm::StepNotebookProgress() {
  NotebookProgress->setValue(
      std::min(NotebookProgress->value() + notebookStep_, NotebookProgress->maximum()));
}

// --- table window -------------------------------------------------------------------------

void TMainForm::SetCaption(const std::string& caption) {
  setWindowTitle(ShownCoreText(caption));
}

void TMainForm::ShowRecordCount(const std::string& text) {
  StatusPanels[2]->setText(QString::fromStdString(text));
  StatusPanels[2]->setToolTip(StatusPanels[2]->text());
}

void TMainForm::ShowTableStatus(const std::string& text) {
  ShowStatus(QString::fromStdString(text));
}

void TMainForm::StoreDb(const std::string& path) {
  IniPropStorage1.SetDb(path);
}

std::filesystem::path TMainForm::InitialFolder() const {
  return exporting::InitialFolder(IniPropStorage1.Db(), tables_->NewTableFolder());
}

}  // namespace ionlog::app
