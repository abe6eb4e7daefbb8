// The main window's side of the work with the meter: device tasks, the timer and the ports.

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/close_up_combo_box.h"
#include "app/main_form.h"
#include "app/window_hooks.h"
#include "device/protocol/command_codes.h"
#include "device/task/acquisition.h"
#include "device/task/current_task.h"
#include "device/serial/port_list.h"

namespace ionlog::app {
namespace {

constexpr int kLineSpeed = 9600;
// Port names are handed on with at most 255 characters.
constexpr qsizetype kMaxPortName = 255;

}  // namespace

device::TIonRSThread* TMainForm::StartTask(int command, bool suspended) {
  if (!hooks_) return nullptr;  // the window is closing and its tasks were given up on
  const std::string port = PortComboBox->currentText().left(kMaxPortName).toStdString();
  return device::StartTask(command, suspended, port, kLineSpeed, *hooks_);
}

void TMainForm::EnsureTable(std::initializer_list<QWidget*> disabled) {
  if (TargetDbf.IsOpen()) return;
  try {
    tables_->NewTable("");
  } catch (...) {
    // No task will start to unlock them: without this they would stay grey.
    for (QWidget* control : disabled) control->setEnabled(true);
    throw;
  }
}

void TMainForm::StartButtonClick() {
  if (!OperatorNamed()) return;
  DevModeButton->setEnabled(false);
  EnsureTable({DevModeButton});
  if (StartTask(device::cmdPoll, true) != nullptr) Timer1->start();
}

void TMainForm::StopButtonClick() {
  Timer1->stop();
  // A download that is stopped has not read the notebook to its end: no clear follows it.
  if (notebookPhase_ == NotebookPhase::kDownloadThenClear && hooks_) hooks_->Tally().interrupted = true;
  device::StopCurrentTask();
}

void TMainForm::Timer1Timer() {
  device::PollTick();
}

void TMainForm::GetNoteButtonClick() {
  if (!OperatorNamed()) return;
  DevModeButton->setEnabled(false);
  StartButton->setEnabled(false);
  GetNoteButton->setEnabled(false);
  EnsureTable({DevModeButton, StartButton, GetNoteButton});
  StartTask(device::cmdReadNotebook, false);
}

void TMainForm::DevModeButtonClick() {
  StartTask(device::cmdReadDeviceInfo, false);
}

void TMainForm::Panel1Click() {
  // The port belongs to the task that runs; a second opening could only fail.
  if (device::LiveTaskCount() > 0) return;
  StartTask(device::cmdStop, false);
}

void TMainForm::FillPortList() {
  const std::vector<std::string> names = device::AvailablePortNames();
  for (QAction* item : PortItems->actions()) {
    PortItems->removeAction(item);
    MPorts->removeAction(item);
    delete item;
  }
  PortComboBox->clear();
  for (const std::string& name : names) {
    const QString caption = QString::fromStdString(name);
    PortComboBox->addItem(caption);
    QAction* item = MPorts->addAction(caption);
    item->setCheckable(true);
    PortItems->addAction(item);
  }
  PortComboBox->setCurrentIndex(-1);
}

std::vector<std::string> TMainForm::PortList() const {
  std::vector<std::string> names;
  for (int i = 0; i < PortComboBox->count(); ++i)
    names.push_back(PortComboBox->itemText(i).toStdString());
  return names;
}

void TMainForm::SetPortIndex(int index) {
  PortComboBox->setCurrentIndex(index);
}

std::string TMainForm::PortComboBoxText() const {
  return PortComboBox->currentText().toStdString();
}

}  // namespace ionlog::app
