#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "settings/alarm_settings.h"

class QSpinBox;
class QTableWidget;

namespace ionlog::app {

// "Сигналы": low and high limits per unit text (either may stay empty) and after how many
// polling intervals without a new row "no data" is raised (0: never).
class AlarmsDialog : public QDialog {
  Q_OBJECT

 public:
  // units: the rows of the table, in this order; units of `settings` not among them follow.
  AlarmsDialog(const settings::AlarmSettings& settings, const std::vector<std::string>& units,
               QWidget* parent = nullptr);

  QTableWidget* Limits() const { return limits_; }
  QSpinBox* NoDataIntervals() const { return noData_; }

  // The settings as entered, or the first problem found (a text for the message box).
  bool Read(settings::AlarmSettings& settings, QString& problem) const;
  const settings::AlarmSettings& Result() const { return result_; }

  void accept() override;

 private:
  QTableWidget* limits_;
  QSpinBox* noData_;
  settings::AlarmSettings result_;
};

// The unit texts the meter can send, without blanks and repeats, in the meter's order.
std::vector<std::string> MeterUnits();

}  // namespace ionlog::app
