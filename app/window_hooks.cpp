/*
 * Passes device-task calls on to the main window: each hook forwards to TMainForm, its mode dialog
 * or its measurement pipeline. RunOnUi carries a call from a worker thread over to this object's
 * thread, waits for it, and passes any exception back to the worker. Notebook downloads are
 * counted in tally_ by AppendResult, NotebookRecordDamaged, NotebookCutShort and
 * WarnIncompleteRead, for the window to read and reset. Detach sets an atomic flag, so that worker
 * calls arriving afterwards throw instead of touching the window. DecodeDeviceInfo remembers the
 * meter's last reported mode, unit and channel so that it can record changes in the audit trail.
 */
#include "app/window_hooks.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>
#include <exception>
#include <stdexcept>

#include "app/close_up_combo_box.h"
#include "app/error_dialog.h"
#include "app/main_form.h"
#include "app/mode_form.h"
#include "app/translation.h"
#include "audit/trail.h"
#include "device/task/device_info_decoding.h"

namespace ionlog::app {

WindowHooks::WindowHooks(TMainForm& window) : window_(window) {}

void WindowHooks::Detach() {
  detached_ = true;
}

void WindowHooks::RunOnUi(const std::function<void()>& fn) {
  // On the object's own thread the function runs directly, because a blocking queued call to one's
  // own thread would deadlock.
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  // Checked before queuing so that a worker fails at once; it is checked again inside the lambda
  // because Detach may come between queuing and running.
  if (detached_) throw std::runtime_error("The window is closed");
  // Exceptions must not cross the event loop: caught over there, raised again here.
  std::exception_ptr error;
  bool ran = false;
  // BlockingQueuedConnection keeps the worker waiting until the lambda has run on the UI thread,
  // so the references it captures to error, ran and fn stay valid.
  QMetaObject::invokeMethod(
      this,
      [&] {
        ran = true;
        if (detached_) {
          error = std::make_exception_ptr(std::runtime_error("The window is closed"));
          return;
        }
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
  // The call is dropped when the window goes away before it could run.
  if (!ran) throw std::runtime_error("The window is closed");
}

void WindowHooks::TaskStarting() {
  window_.TaskStarting();
}
void WindowHooks::TaskEnded() {
  window_.TaskEnded();
}
void WindowHooks::ShowStatus(const std::string& text) {
  window_.ShowStatus(QString::fromStdString(text));
}

void WindowHooks::WarnIncompleteRead() {
  tally_.endedQuietly = true;
  // When the window is about to clear the notebook, no warning is shown, but the tally still
  // records the quiet ending.
  if (window_.NotebookClearFollows()) return;
  window_.UiPrompts().message(&window_, tr("Возможно не все данные считаны!"));
}

void WindowHooks::NotebookRead(const device::NotebookCounts& counts) {
  window_.ShowNotebookCounts(counts);
}

void WindowHooks::ShowMessage(const std::string& text) {
  // The core's text goes through ShownCoreText before it is displayed; the detailed variant below
  // converts its text directly.
  window_.UiPrompts().message(&window_, ShownCoreText(text));
}

void WindowHooks::ShowDetailedMessage(const std::string& text, const std::string& details) {
  window_.UiPrompts().detailedMessage(&window_, QString::fromStdString(text),
                                      QString::fromStdString(details));
}

// The message is captured by value because the queued lambda runs after this call has returned.
void WindowHooks::TaskFailed(const std::string& message) {
  // Shown from the event loop, so that the task can finish ending meanwhile.
  QMetaObject::invokeMethod(
      &window_, [message] { ReportError(message); }, Qt::QueuedConnection);
}

// This and the mode-dialog hooks below do nothing when there is no mode form; ModeDialogParameter
// then answers 0.
void WindowHooks::ModeDialogChangeDone(int command) {
  if (TModeForm* form = window_.ModeForm()) form->ChangeDone(command);
}

void WindowHooks::RequestQuit() {
  window_.UiPrompts().quit();
}

void WindowHooks::ShowModeDialog() {
  if (TModeForm* form = window_.ModeForm()) form->exec();
}

void WindowHooks::RefreshModeDialog() {
  if (TModeForm* form = window_.ModeForm()) form->repaint();
}

std::uint8_t WindowHooks::ModeDialogParameter(int command) {
  TModeForm* form = window_.ModeForm();
  return form ? form->Parameter(command) : 0;
}

bool WindowHooks::AppendResult(std::span<const std::uint8_t> reply, int notebookEntry) {
  // Entry 0 is stored without touching the tally, so only notebook records are counted.
  if (notebookEntry == 0) return window_.Pipeline().Store(reply, notebookEntry);
  ++tally_.records;
  // Each notebook record raises records by one, and then stored or alreadyStored according to
  // Store's answer. On an exception, the message is kept in tableError and rethrown so that the
  // task still ends in failure.
  try {
    if (window_.Pipeline().Store(reply, notebookEntry)) {
      ++tally_.stored;
      return true;
    }
    ++tally_.alreadyStored;
    return false;
  } catch (const std::exception& e) {
    tally_.tableError = e.what();
    throw;
  }
}

void WindowHooks::NotebookCutShort() {
  tally_.cutShort = true;
}

// A damaged record also counts in records, so records covers stored, duplicate and damaged entries
// alike.
void WindowHooks::NotebookRecordDamaged(int) {
  ++tally_.records;
  ++tally_.damaged;
}

void WindowHooks::MeterSerial(const std::optional<std::string>& serial) {
  // Read at the start of polling for the broker's rows; the window shows nothing of it.
  window_.Pipeline().MeterSerial(serial);
}

void WindowHooks::DecodeDeviceInfo(std::span<const std::uint8_t> reply) {
  TModeForm* form = window_.ModeForm();
  if (form == nullptr) return;
  device::DecodeDeviceInfo(reply, *form);
  // The meter answers a change of its mode, unit or channel with what it now uses: whatever
  // differs from what it said before (changed here or on its keys) goes on record.
  const char* names[] = {"mode", "unit", "channel"};
  // After decoding, the three combo boxes' current texts are taken as what the meter now reports.
  const std::vector<std::string> now = {form->ModeComboBox->currentText().toStdString(),
                                        form->UnitComboBox->currentText().toStdString(),
                                        form->ChanComboBox->currentText().toStdString()};
  // The size check skips the comparison while meterSettings_ is still empty, so the first reply
  // records no event. Example: mode changing from A to B appends
  // "setting":"mode","old":"A","new":"B".
  for (std::size_t i = 0; i < now.size() && meterSettings_.size() == now.size(); ++i) {
    if (now[i] == meterSettings_[i]) continue;
    window_.Pipeline().RecordOrSay("meter_setting", "\"setting\":\"" + std::string(names[i]) +
                                                        "\",\"old\":" +
                                                        audit::JsonString(meterSettings_[i]) +
                                                        ",\"new\":" + audit::JsonString(now[i]));
  }
  // Stored even when nothing differed, so the next reply is compared with this one.
  meterSettings_ = now;
}

void WindowHooks::ShowNotebookProgress(bool visible) {
  // The bar goes back to 0 on both showing and hiding; raise puts it above its sibling widgets.
  window_.NotebookProgress->setValue(0);
  window_.NotebookProgress->setVisible(visible);
  if (visible) window_.NotebookProgress->raise();
}

void WindowHooks::StepNotebookProgress() {
  window_.StepNotebookProgress();
}

void WindowHooks::ResetStatusIndicator() {
  // Gives the status panel back its Button background role and repaints it at once.
  window_.PanelStatus->setBackgroundRole(QPalette::Button);
  window_.PanelStatus->repaint();
}

}  // namespace ionlog::app
