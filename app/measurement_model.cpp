#include "app/measurement_model.h"

#include <QColor>
#include <algorithm>

#include "alarms/alarm_monitor.h"
#include "app/error_dialog.h"
#include "app/grid_columns.h"

namespace ionlog::app {
namespace {

// Rows kept in memory; a screen shows a few dozen.
constexpr std::size_t kCachedRows = 512;

}  // namespace

MeasurementModel::MeasurementModel(table::MeasurementTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
  listener_ =
      table_.AddListener([this](table::MeasurementTable::Change change) { OnTableChange(change); });
  open_ = table_.IsOpen();
  if (open_) path_ = table_.Path();
  rows_ = open_ ? static_cast<int>(table_.RecordCount()) : 0;
  MapFields();
  const auto& columns = GridColumns();
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    const std::string_view field = columns[static_cast<std::size_t>(c)].field;
    if (field == "UNIT") unitColumn_ = c;
    if (field == "VALUE") valueColumn_ = c;
  }
}

MeasurementModel::~MeasurementModel() {
  table_.RemoveListener(listener_);
}

int MeasurementModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int MeasurementModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(GridColumns().size());
}

QVariant MeasurementModel::data(const QModelIndex& index, int role) const {
  if (index.isValid() && (role == Qt::BackgroundRole || role == Qt::ToolTipRole)) {
    const QString broken = BrokenLimit(index.row());
    if (broken.isEmpty()) return {};
    if (role == Qt::ToolTipRole) return broken;
    return QColor(255, 205, 205);
  }
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  const QStringList& row = Row(index.row());
  return index.column() < row.size() ? row[index.column()] : QString();
}

QVariant MeasurementModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The row indicator column stays blank: row numbers are the table's own N.
  if (orientation == Qt::Vertical && role == Qt::DisplayRole) return QString();
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(GridColumns().size())) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return GridColumns()[section].Title();
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter | Qt::TextWordWrap);
  return {};
}

Qt::ItemFlags MeasurementModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && !GridColumns()[index.column()].readOnly &&
      fieldOfColumn_[index.column()] >= 0) {
    f |= Qt::ItemIsEditable;
  }
  return f;
}

bool MeasurementModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  bool written = false;
  Guarded([&] {
    const auto record = static_cast<std::uint32_t>(index.row() + 1);
    if (record > table_.RecordCount()) return;
    table_.MoveTo(record);
    const std::string text = value.toString().toStdString();
    // Leaving a cell as it was is no change, and strict mode asks no reason for it.
    const std::string before = table_.Fields(fieldOfColumn_[index.column()]).AsText();
    if (before == text) return;
    std::optional<std::string> reason = std::string();
    if (ApproveEdit) reason = ApproveEdit(index.row());
    if (!reason) return;
    table_.MoveTo(record);
    table_.Edit();
    try {
      table_.Fields(fieldOfColumn_[index.column()]).SetAsText(value.toString().toStdString());
      table_.Post();
    } catch (...) {
      table_.Cancel();
      throw;
    }
    written = true;
    if (Edited) Edited(index.row(), before, table_.Fields(fieldOfColumn_[index.column()]).AsText(), *reason);
  });
  cache_.erase(index.row());
  emit dataChanged(index, index);
  return written;
}

void MeasurementModel::DeleteRow(int row) {
  const auto record = static_cast<std::uint32_t>(row + 1);
  if (row < 0 || record > table_.RecordCount()) return;
  table_.MoveTo(record);
  table_.Delete();
  // The delete packs the file, so every later row moves up one. The grid must show that at
  // once, even while a task pauses its updates: otherwise its rows name other records than
  // the ones shown, and the next delete or edit on a row hits a different record.
  CatchUp();
}

void MeasurementModel::SetAlarmLimits(const settings::AlarmSettings& settings) {
  if (settings.limits == alarmLimits_.limits) return;
  alarmLimits_.limits = settings.limits;
  if (rows_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1),
                     {Qt::BackgroundRole, Qt::ToolTipRole});
  }
}

QString MeasurementModel::BrokenLimit(int row) const {
  if (alarmLimits_.limits.empty()) return {};
  if (unitColumn_ < 0 || valueColumn_ < 0) return {};
  const QStringList& texts = Row(row);
  if (texts.size() <= std::max(unitColumn_, valueColumn_)) return {};
  const auto broken = alarms::AlarmMonitor::BrokenLimit(
      alarmLimits_, texts[unitColumn_].trimmed().toStdString(),
      texts[valueColumn_].trimmed().toStdString());
  return broken ? QString::fromStdString(*broken) : QString();
}

void MeasurementModel::OnTableChange(table::MeasurementTable::Change change) {
  if (change == table::MeasurementTable::Change::kData) CatchUp();
  // Walks through the table (exports, appends) move the cursor many times; the grid follows
  // once, where the walk ended.
  if (cursorSyncPending_) return;
  cursorSyncPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        cursorSyncPending_ = false;
        emit currentRowChanged(table_.IsOpen() ? static_cast<int>(table_.RecNo()) - 1 : -1);
      },
      Qt::QueuedConnection);
}

void MeasurementModel::CatchUp() {
  const bool open = table_.IsOpen();
  const int rows = open ? static_cast<int>(table_.RecordCount()) : 0;
  cache_.clear();
  if (open != open_ || (open && table_.Path() != path_)) {
    // Another table (or none): start afresh.
    beginResetModel();
    open_ = open;
    path_ = open ? table_.Path() : std::filesystem::path();
    rows_ = rows;
    MapFields();
    endResetModel();
    return;
  }
  // The same table: rows come and go at the end, contents may have changed anywhere. Open
  // editors and the scroll position survive this.
  if (rows > rows_) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  } else if (rows < rows_) {
    beginRemoveRows({}, rows, rows_ - 1);
    rows_ = rows;
    endRemoveRows();
  }
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

void MeasurementModel::MapFields() {
  fieldOfColumn_.clear();
  for (const GridColumn& column : GridColumns()) {
    int position = -1;
    if (table_.IsOpen()) position = table_.File().FieldIndex(column.field);
    fieldOfColumn_.push_back(position);
  }
}

const QStringList& MeasurementModel::Row(int row) const {
  if (auto it = cache_.find(row); it != cache_.end()) return it->second;
  if (cache_.size() >= kCachedRows) cache_.clear();
  QStringList texts;
  try {
    const auto record = static_cast<std::uint32_t>(row + 1);
    if (table_.IsOpen() && record <= table_.RecordCount()) {
      const std::vector<std::string> fields = table_.RowTexts(record);
      for (int position : fieldOfColumn_) {
        texts << (position >= 0 && position < static_cast<int>(fields.size())
                      ? QString::fromStdString(fields[position])
                      : QString());
      }
    }
  } catch (const std::exception&) {
    // A row that cannot be read shows empty; the error reaches the user with the next command.
    texts.clear();
  }
  return cache_.emplace(row, std::move(texts)).first->second;
}

}  // namespace ionlog::app
