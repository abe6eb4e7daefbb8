/*
 * Builds and reads the alarm limits dialog. The table has one row per unit, with a fixed unit
 * column and editable low and high cells, plus a spin box for the no-data interval count. Read
 * rebuilds settings from the widgets and stops at the first bad cell. accept keeps the result only
 * when Read succeeds; otherwise it shows the problem and leaves the dialog open.
 */
#include "app/alarms_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "device/task/names.h"

namespace ionlog::app {
namespace {

// Strips spaces only, not tabs or other blanks.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

QString LimitText(const std::optional<double>& v) {
  return v ? QString::fromStdString(settings::FormatLimit(*v)) : QString();
}

}  // namespace

// Keeps the first occurrence of each trimmed name and drops names that are only spaces.
std::vector<std::string> MeterUnits() {
  std::vector<std::string> units;
  for (std::string_view name : device::UnitNames) {
    const std::string unit = Trimmed(name);
    if (!unit.empty() && std::find(units.begin(), units.end(), unit) == units.end()) {
      units.push_back(unit);
    }
  }
  return units;
}

AlarmsDialog::AlarmsDialog(const settings::AlarmSettings& settings,
                           const std::vector<std::string>& units, QWidget* parent)
    : QDialog(parent) {
  setObjectName("AlarmsDialog");
  setWindowTitle(tr("Сигналы"));

  std::vector<std::string> rows = units;
  // A limit counts as listed when AlarmSettings::Find, on a one-entry settings built from a listed
  // unit, finds it. The lookup's own matching rule therefore decides, and only limits that match
  // no row are appended.
  for (const settings::AlarmLimits& l : settings.limits) {
    const bool listed = std::any_of(rows.begin(), rows.end(), [&](const std::string& u) {
      settings::AlarmSettings one;
      one.limits = {{u, {}, {}}};
      return one.Find(l.unit) != nullptr;
    });
    if (!listed) rows.push_back(l.unit);
  }

  limits_ = new QTableWidget(static_cast<int>(rows.size()), 3, this);
  limits_->setObjectName("Limits");
  limits_->setHorizontalHeaderLabels(
      {tr("Размерность"), tr("Нижний предел"), tr("Верхний предел")});
  limits_->verticalHeader()->hide();
  limits_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    auto* unit = new QTableWidgetItem(QString::fromStdString(rows[r]));
    // Enabled only, not editable or selectable, so Read gets back exactly the unit texts placed
    // here.
    unit->setFlags(Qt::ItemIsEnabled);
    limits_->setItem(r, 0, unit);
    const settings::AlarmLimits* l = settings.Find(rows[r]);
    limits_->setItem(r, 1, new QTableWidgetItem(l ? LimitText(l->low) : QString()));
    limits_->setItem(r, 2, new QTableWidgetItem(l ? LimitText(l->high) : QString()));
  }

  noData_ = new QSpinBox(this);
  noData_->setObjectName("NoDataIntervals");
  // 0 shows as the special value text instead of a number.
  noData_->setRange(0, 9999);
  noData_->setValue(settings.noDataIntervals);
  noData_->setSpecialValueText(tr("выключено"));

  auto* form = new QFormLayout();
  form->addRow(tr("Нет данных после интервалов опроса:"), noData_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("ОК"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Пределы по размерностям (пустое поле: без предела):"), this));
  layout->addWidget(limits_);
  layout->addLayout(form);
  layout->addWidget(buttons);
  resize(460, 480);
}

bool AlarmsDialog::Read(settings::AlarmSettings& settings, QString& problem) const {
  // Starts from defaults, so nothing of the earlier settings survives except what the widgets
  // hold.
  settings = settings::AlarmSettings{};
  settings.noDataIntervals = noData_->value();
  for (int r = 0; r < limits_->rowCount(); ++r) {
    const QString unit = limits_->item(r, 0)->text();
    settings::AlarmLimits l{unit.toStdString(), {}, {}};
    // Low and high are parsed in column order through pointers into l. A failure in the low cell
    // is reported before the high cell is looked at.
    const std::pair<int, std::optional<double>*> sides[] = {{1, &l.low}, {2, &l.high}};
    for (const auto& [column, value] : sides) {
      const QString text = limits_->item(r, column) ? limits_->item(r, column)->text() : "";
      if (!settings::ParseLimit(text.toStdString(), *value)) {
        problem = tr("Предел \"%1\" для %2 не является числом.").arg(text.trimmed(), unit);
        return false;
      }
    }
    // Equal limits are accepted; only low above high is refused.
    if (l.low && l.high && *l.low > *l.high) {
      problem = tr("Нижний предел для %1 больше верхнего.").arg(unit);
      return false;
    }
    // A row with neither limit stores nothing, which removes any earlier limits for that unit.
    if (l.low || l.high) settings.limits.push_back(std::move(l));
  }
  return true;
}

void AlarmsDialog::accept() {
  QString problem;
  settings::AlarmSettings settings;
  if (!Read(settings, problem)) {
    QMessageBox::warning(this, windowTitle(), problem);
    return;
  }
  // result_ changes only here, after a successful Read.
  result_ = std::move(settings);
  QDialog::accept();
}

}  // namespace ionlog::app
