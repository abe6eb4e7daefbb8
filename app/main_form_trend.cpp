// The trend pane, the View menu and the alarms of the main window.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/alarms_dialog.h"
#include "app/error_dialog.h"
#include "app/main_form.h"
#include "audit/trail.h"
#include "app/measurement_model.h"
#include "app/trend_feed.h"
#include "app/trend_pane.h"
#include "settings/view_language.h"

namespace ionlog::app {
namespace {

// Share of the height the pane takes when it is first shown.
constexpr int kGridShare = 60;
constexpr int kPaneShare = 40;

}  // namespace

QWidget* TMainForm::BuildSplitter() {
  Splitter = new QSplitter(Qt::Vertical, this);
  Splitter->setObjectName("Splitter");
  Splitter->setChildrenCollapsible(false);
  Splitter->addWidget(Panel2);
  TrendData = new TrendFeed(TargetDbf, this);
  TrendPane1 = new TrendPane(*TrendData, prompts_, Splitter);
  Splitter->addWidget(TrendPane1);
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 0);
  // Hidden, the pane gives all its room back to the grid.
  TrendPane1->hide();
  return Splitter;
}

void TMainForm::BuildTrendAndAlarms() {
  MView = menuBar()->addMenu(tr("&View"));
  MView->setObjectName("MView");
  MITrend = MView->addAction(tr("&Trend"));
  MITrend->setCheckable(true);
  MITrend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  MIAlarms = MView->addAction(tr("&Alarms..."));

  AlarmLabel = new QLabel(StatusBar1);
  AlarmLabel->setObjectName("AlarmLabel");
  AlarmLabel->setAccessibleName("Alarm");
  AlarmLabel->setMinimumWidth(200);
  AlarmLabel->setStyleSheet("QLabel { color: #c00000; font-weight: bold; }");
  StatusBar1->addWidget(AlarmLabel, 1);

  AlarmTimer = new QTimer(this);
  AlarmTimer->setObjectName("AlarmTimer");
  AlarmTimer->setInterval(1000);

  alarms_ = std::make_unique<alarms::AlarmMonitor>(alarmClock_);
  try {
    alarms_->SetSettings(settings::LoadAlarmSettings(IniPropStorage1.File()));
  } catch (const std::exception&) {
    // An unreadable settings file is reported when the window restores its settings.
  }

  NotifyAlarm = [this](const QString& text) {
    QApplication::beep();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (tray_ == nullptr) {
      tray_ = new QSystemTrayIcon(windowIcon(), this);
      tray_->setToolTip(QApplication::applicationName());
      tray_->show();
    }
    tray_->showMessage(tr("Сигнал"), text, QSystemTrayIcon::Warning);
  };
  EditAlarms = [](QWidget* parent, const settings::AlarmSettings& current,
                  const std::vector<std::string>& units) -> std::optional<settings::AlarmSettings> {
    AlarmsDialog dialog(current, units, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Result();
  };
}

void TMainForm::ConnectTrendAndAlarms() {
  connect(MITrend, &QAction::triggered, this, [this] { Guarded([this] { MITrendClick(); }); });
  connect(MIAlarms, &QAction::triggered, this, [this] { Guarded([this] { MIAlarmsClick(); }); });
  connect(AlarmTimer, &QTimer::timeout, this, [this] { Guarded([this] { AlarmTimerTick(); }); });
  connect(
      TrendData, &TrendFeed::rowsStored, this,
      [this](const std::vector<trend::TrendRow>& rows) { Guarded([&] { OnRowsStored(rows); }); });
  // The trend breaks its lines where polling at this interval found no reading.
  const auto interval = [this](int seconds) { TrendPane1->SetPollingInterval(seconds * 1000); };
  connect(IntervalSpinEdit, &QSpinBox::valueChanged, this, interval);
  interval(IntervalSpinEdit->value());
  AlarmTimer->start();
}

void TMainForm::UseAlarmClock(device::Clock& clock) {
  auto monitor = std::make_unique<alarms::AlarmMonitor>(clock);
  monitor->SetSettings(alarms_->Settings());
  alarms_ = std::move(monitor);
}

void TMainForm::MITrendClick() {
  const bool show = MITrend->isChecked();
  ShowTrendPane(show);
  // Kept for the next start, in a section of its own.
  settings::StoreTrendShown(IniPropStorage1.File(), show);
}

void TMainForm::ShowTrendPane(bool show) {
  if (show && !TrendPane1->isVisible()) {
    TrendPane1->show();
    const int total = Splitter->height();
    Splitter->setSizes({total * kGridShare / 100, total * kPaneShare / 100});
  } else if (!show) {
    TrendPane1->hide();
  }
}

void TMainForm::MIAlarmsClick() {
  std::vector<std::string> units = MeterUnits();
  for (const auto& series : TrendData->Catalog().Values()) {
    if (!series.unit.empty() && std::find(units.begin(), units.end(), series.unit) == units.end())
      units.push_back(series.unit);
  }
  const std::optional<settings::AlarmSettings> chosen =
      EditAlarms(this, alarms_->Settings(), units);
  if (chosen) ApplyAlarmSettings(*chosen);
}

namespace {

std::string LimitsJson(const settings::AlarmSettings& settings) {
  const auto side = [](const std::optional<double>& value) {
    return value ? settings::FormatLimit(*value) : std::string("null");
  };
  std::string out = "{\"units\":[";
  for (std::size_t i = 0; i < settings.limits.size(); ++i) {
    const settings::AlarmLimits& l = settings.limits[i];
    out += std::string(i == 0 ? "" : ",") + "{\"unit\":" + audit::JsonString(l.unit) +
           ",\"low\":" + side(l.low) + ",\"high\":" + side(l.high) + "}";
  }
  return out + "],\"no_data_intervals\":" + std::to_string(settings.noDataIntervals) + "}";
}

}  // namespace

void TMainForm::ApplyAlarmSettings(const settings::AlarmSettings& settings) {
  // On record before it takes effect: a change that cannot be recorded is not made.
  if (!(settings == alarms_->Settings())) {
    RecordEvent("alarm_limits", "\"old\":" + LimitsJson(alarms_->Settings()) +
                                    ",\"new\":" + LimitsJson(settings));
  }
  alarms_->SetSettings(settings);
  ShowAlarms();
  settings::SaveAlarmSettings(IniPropStorage1.File(), settings);
}

void TMainForm::AlarmTimerTick() {
  const std::int64_t interval = static_cast<std::int64_t>(IntervalSpinEdit->value()) * 1000;
  if (Timer1->isActive() && !alarms_->Polling()) {
    alarms_->StartPolling(interval);
  } else if (!Timer1->isActive() && alarms_->Polling()) {
    alarms_->StopPolling();
  }
  alarms_->SetInterval(interval);
  alarms_->Tick();
  ShowAlarms();
}

void TMainForm::OnRowsStored(const std::vector<trend::TrendRow>&) {
  // The pipeline has checked each row as it was stored; only the display follows.
  ShowAlarms();
}

void TMainForm::ShowAlarms() {
  const alarms::Alarm* newest = alarms_->Newest();
  const QString text = newest ? QString::fromStdString(newest->text) : QString();
  AlarmLabel->setText(text);
  // Screen readers find the label by its name and read the alarm from its description.
  if (AlarmLabel->accessibleDescription() != text) AlarmLabel->setAccessibleDescription(text);
  std::vector<std::int64_t> rows;
  for (const alarms::Alarm& a : alarms_->Active()) {
    if (a.n) rows.push_back(*a.n);
  }
  IonDatasource->SetAlarmLimits(alarms_->Settings());
  TrendPane1->SetMarkedRows(rows);
  const std::vector<alarms::Alarm> started = alarms_->TakeStarted();
  // One beep and one message however many alarms started together.
  if (!started.empty() && NotifyAlarm) NotifyAlarm(QString::fromStdString(started.back().text));
}

}  // namespace ionlog::app
