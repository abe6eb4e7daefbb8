#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

#include "device/task/mode_dialog_view.h"

class QLabel;

namespace ionlog::app {

class CloseUpComboBox;

// The mode dialog: the meter's serial number, measuring mode, unit and channel. Every pick is
// sent to the meter at once as its own settings task; there is no OK button.
class TModeForm : public QDialog, public device::ModeDialogView {
  Q_OBJECT

 public:
  // Starts a device task for a settings command; supplied by the main window.
  using TaskStarter = std::function<void(int command)>;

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

 private:
  TaskStarter startTask_;
};

}  // namespace ionlog::app
