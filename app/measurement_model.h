#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "settings/alarm_settings.h"
#include "table/measurement_table.h"

namespace ionlog::app {

// The measurement table as the grid sees it: one row per record in physical order, the
// columns of GridColumns(). Rows are read from the file when the grid asks for them, so a
// large table opens at once; a window of recently shown rows is kept.
//
// While the table's display updates are suspended the model holds still; when the last pause
// ends it catches up (rows added or removed at the end, contents repainted).
class MeasurementModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit MeasurementModel(table::MeasurementTable& table, QObject* parent = nullptr);
  ~MeasurementModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Writes an edited NOTE through the table; a failure is shown by the error dialog.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Deletes the record shown in `row` through the table's delete path.
  void DeleteRow(int row);
  // Asked before an edit is written: the reason for it ("" when none is needed), or nothing to
  // refuse the edit.
  std::function<std::optional<std::string>(int row)> ApproveEdit;
  // Told after an edit is written, before it is reported done: the row, the field's old and
  // new text and the reason ApproveEdit gave.
  std::function<void(int row, const std::string& before, const std::string& after,
                     const std::string& reason)>
      Edited;
  // Every row whose value breaks one of these limits gets a warning background, and the limit
  // it broke as its tooltip.
  void SetAlarmLimits(const settings::AlarmSettings& settings);

 signals:
  // The table's cursor moved to the record shown in `row` (-1: none). Posted once per burst.
  void currentRowChanged(int row);

 private:
  void OnTableChange(table::MeasurementTable::Change change);
  void CatchUp();
  void MapFields();
  const QStringList& Row(int row) const;
  // "pH 7.62 > 7.50" when the row breaks a limit, else empty.
  QString BrokenLimit(int row) const;

  table::MeasurementTable& table_;
  int listener_ = 0;
  int rows_ = 0;
  bool open_ = false;
  std::filesystem::path path_;
  std::vector<int> fieldOfColumn_;  // table position of each column's field; -1 when absent
  bool cursorSyncPending_ = false;
  mutable std::unordered_map<int, QStringList> cache_;
  settings::AlarmSettings alarmLimits_;
  int unitColumn_ = -1;
  int valueColumn_ = -1;
};

}  // namespace ionlog::app
