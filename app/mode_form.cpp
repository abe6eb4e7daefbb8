/*
 * Builds the mode dialog: a fixed-size modal dialog with a serial-number caption and three
 * pick-only lists for mode, unit and channel. Each pick, whether the drop-down closes or the wheel
 * or keys step the list, goes through RequestChange to the task starter the main window supplies;
 * without a starter nothing is sent. For each command, a Sending entry allows one task in flight
 * and keeps only the latest pick that arrives meanwhile. ChangeDone ends the flight and posts any
 * waiting pick to the event loop, where SendWaiting sends it if the dialog is still shown. While a
 * task is being started, Parameter returns the value being sent rather than the list's current
 * item.
 */
#include "app/mode_form.h"

#include <QLabel>

#include "app/close_up_combo_box.h"
#include "app/error_dialog.h"
#include "device/protocol/command_codes.h"

namespace ionlog::app {
namespace {

QFont PixelFont(const QFont& base, int pixels) {
  QFont f = base;
  f.setPixelSize(pixels);
  return f;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->setFont(PixelFont(label->font(), 13));
  label->move(left, top);
  label->adjustSize();
  return label;
}

// A pick-only list shows only its own entries: a text that names none selects nothing.
void SelectText(CloseUpComboBox* list, const std::string& text) {
  list->setCurrentIndex(list->findText(QString::fromStdString(text), Qt::MatchExactly));
}

CloseUpComboBox* MakeList(QWidget* parent, const QRect& geometry) {
  auto* list = new CloseUpComboBox(parent);
  list->setFont(PixelFont(list->font(), 15));
  list->setGeometry(geometry);
  return list;
}

}  // namespace

TModeForm::TModeForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ModeForm");
  setWindowTitle(tr("Режим/ Размерность/ Канал"));
  setFixedSize(299, 184);
  setModal(true);

  works_number_Label = MakeLabel(this, tr("Заводской номер прибора"), 16, 16);
  works_number_Label->setFixedWidth(232);
  ModeLabel = MakeLabel(this, tr("Режим"), 16, 56);
  ModeComboBox = MakeList(this, QRect(104, 48, 176, 28));
  ModeComboBox->addItem(QString());
  UnitLabel = MakeLabel(this, tr("Размерность"), 16, 96);
  UnitComboBox = MakeList(this, QRect(104, 88, 176, 28));
  ChanLabel = MakeLabel(this, tr("Канал"), 16, 142);
  ChanComboBox = MakeList(this, QRect(104, 136, 83, 25));
  // Entry index 0 to 4 stands for channel 1 to 5; Choice adds one back, so index 2 sends channel
  // 3.
  for (int channel = 1; channel <= 5; ++channel) ChanComboBox->addItem(QString::number(channel));
  ChanComboBox->setCurrentIndex(0);

  // The wheel and the keys change the meter's setting as a pick from the drop-down does.
  for (auto signal : {&CloseUpComboBox::closedUp, &CloseUpComboBox::steppedTo}) {
    connect(ModeComboBox, signal, this, [this] { Guarded([this] { ModeComboBoxCloseUp(); }); });
    connect(UnitComboBox, signal, this, [this] { Guarded([this] { UnitComboBoxCloseUp(); }); });
    connect(ChanComboBox, signal, this, [this] { Guarded([this] { ChanComboBoxCloseUp(); }); });
  }
}

void TModeForm::SetTaskStarter(TaskStarter starter) {
  startTask_ = std::move(starter);
}

std::uint8_t TModeForm::Parameter(int command) const {
  // starting_ is set only inside Send, so a task that reads its parameter while it starts gets a
  // queued pick even when the list now shows another item.
  if (starting_ && starting_->first == command) return starting_->second;
  return Choice(command);
}

std::uint8_t TModeForm::Choice(int command) const {
  switch (command) {
    case device::cmdSetMode:
      // With no selection the index is -1, which is clamped to 0, the same byte as the first
      // entry.
      return static_cast<std::uint8_t>(std::max(ModeComboBox->currentIndex(), 0));
    case device::cmdSetUnit:
      // The unit's byte is the code given to AddUnit, not its position; with no selection the data
      // is invalid and converts to 0.
      return static_cast<std::uint8_t>(UnitComboBox->currentData().toInt());
    case device::cmdSetChannel:
      return static_cast<std::uint8_t>(std::max(ChanComboBox->currentIndex(), 0) + 1);
    default:
      return 0;
  }
}

void TModeForm::ClearModesAndUnits() {
  ModeComboBox->clear();
  UnitComboBox->clear();
}

void TModeForm::AddMode(const std::string& text, int code) {
  ModeComboBox->addItem(QString::fromStdString(text), code);
}

void TModeForm::SetModeText(const std::string& text) {
  SelectText(ModeComboBox, text);
}
void TModeForm::SetChannelText(const std::string& text) {
  SelectText(ChanComboBox, text);
}

void TModeForm::AddUnit(const std::string& text, int code) {
  UnitComboBox->addItem(QString::fromStdString(text), code);
}

void TModeForm::SetUnitText(const std::string& text) {
  SelectText(UnitComboBox, text);
}

void TModeForm::SetSerialCaption(const std::string& text) {
  works_number_Label->setText(QString::fromStdString(text));
}

void TModeForm::ModeComboBoxCloseUp() {
  RequestChange(device::cmdSetMode);
}

void TModeForm::UnitComboBoxCloseUp() {
  // An empty unit list (a unit outside every group) offers nothing to send.
  if (UnitComboBox->currentIndex() < 0) return;
  RequestChange(device::cmdSetUnit);
}

void TModeForm::ChanComboBoxCloseUp() {
  RequestChange(device::cmdSetChannel);
}

void TModeForm::RequestChange(int command) {
  if (!startTask_) return;
  // operator[] creates a default entry the first time a command is seen: nothing in flight,
  // nothing waiting.
  Sending& sending = sending_[command];
  if (sending.inFlight) {
    // Overwrites any earlier waiting pick, so only the newest one reaches the meter.
    sending.waiting = Choice(command);
    return;
  }
  sending.waiting.reset();
  Send(command, Choice(command));
}

void TModeForm::Send(int command, std::uint8_t parameter) {
  Sending& sending = sending_[command];
  sending.inFlight = true;
  // Set before the starter runs, so Parameter answers with this value during the start.
  starting_ = {command, parameter};
  bool started = false;
  try {
    started = startTask_(command);
  } catch (...) {
    // Undo the flight so a failed start does not lock this list, then let the exception reach
    // Guarded.
    starting_.reset();
    sending.inFlight = false;
    throw;
  }
  starting_.reset();
  // When no task started there is nothing in flight to end, so the next pick is sent at once.
  if (!started) sending.inFlight = false;
}

void TModeForm::ChangeDone(int command) {
  Sending& sending = sending_[command];
  sending.inFlight = false;
  if (!sending.waiting) return;
  // Not from inside the ending task's hand-over: a new task is better started from the loop.
  QMetaObject::invokeMethod(
      this, [this, command] { Guarded([&] { SendWaiting(command); }); }, Qt::QueuedConnection);
}

void TModeForm::SendWaiting(int command) {
  Sending& sending = sending_[command];
  // The waiting pick may already have gone, or another send may have started before this queued
  // call ran.
  if (sending.inFlight || !sending.waiting) return;
  const std::uint8_t parameter = *sending.waiting;
  // Cleared before the visibility check, so a closed dialog drops the pick and does not keep it
  // for later.
  sending.waiting.reset();
  // Once the dialog is closed its port is gone; the pick is dropped with it.
  if (!isVisible()) return;
  Send(command, parameter);
}

}  // namespace ionlog::app
