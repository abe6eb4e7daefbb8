#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "device/task/mode_dialog_view.h"

class QLabel;

namespace ionlog::app {

class CloseUpComboBox;

// The mode dialog: the meter's serial number, measuring mode, unit and channel. Every pick is
// sent to the meter at once as its own settings task; there is no OK button.
class TModeForm : public QDialog, public device::ModeDialogView {
  Q_OBJECT

 public:
  // Starts a device task for a settings command; supplied by the main window. False when no
  // task started.
  using TaskStarter = std::function<bool(int command)>;

  explicit TModeForm(QWidget* parent = nullptr);

  void SetTaskStarter(TaskStarter starter);

  // The parameter byte a settings command sends: the mode's position, the unit's code, the
  // channel number.
  std::uint8_t Parameter(int command) const;

  void ClearModesAndUnits() override;
  void AddMode(const std::string& text, int code) override;
  void SetModeText(const std::string& text) override;
  void SetChannelText(const std::string& text) override;
  void AddUnit(const std::string& text, int code) override;
  void SetUnitText(const std::string& text) override;
  void SetSerialCaption(const std::string& text) override;

  QLabel* works_number_Label;
  QLabel* ModeLabel;
  CloseUpComboBox* ModeComboBox;
  QLabel* UnitLabel;
  CloseUpComboBox* UnitComboBox;
  QLabel* ChanLabel;
  CloseUpComboBox* ChanComboBox;

  void ModeComboBoxCloseUp();
  void UnitComboBoxCloseUp();
  void ChanComboBoxCloseUp();

  // A settings task of this dialog has ended; a change of its list that waited goes now.
  void ChangeDone(int command);

 private:
  // One list's changes on their way to the meter: at most one task at a time; what the user
  // picks meanwhile waits, and only the latest pick is kept.
  struct Sending {
    bool inFlight = false;
    std::optional<std::uint8_t> waiting;
  };

  // The parameter the list's current item stands for.
  std::uint8_t Choice(int command) const;
  void RequestChange(int command);
  void Send(int command, std::uint8_t parameter);
  void SendWaiting(int command);

  TaskStarter startTask_;
  std::map<int, Sending> sending_;
  // The parameter of the task being started; the list may show another item by then.
  std::optional<std::pair<int, std::uint8_t>> starting_;
};

}  // namespace ionlog::app
