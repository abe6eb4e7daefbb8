// Takes the README's pictures: the window (its View menu open) after a notebook download and a
// few polls from a simulated meter, or (--trend) the trend pane after a minute of polling, with an alarm.
// Usage: ionlog-screenshot [--trend] OUTPUT.png (run under a display, e.g. xvfb-run).

#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>

#include "app/close_up_combo_box.h"
#include "app/ion_application.h"
#include "app/main_form.h"
#include "app/mode_form.h"
#include "app/trend_feed.h"
#include "app/trend_pane.h"
#include "device/task/current_task.h"
#include "device/task/locale_format.h"
#include "sim/simulated_meter.h"

namespace {

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// The window with its View menu open: a menu is a window of its own, so the screen is taken.
bool SaveWithViewMenu(ionlog::app::TMainForm& window, const QString& output) {
  const QRect at = window.menuBar()->actionGeometry(window.MView->menuAction());
  window.MView->popup(window.menuBar()->mapToGlobal(at.bottomLeft()));
  WaitUntil([&] { return window.MView->isVisible(); }, 2000);
  WaitUntil([] { return false; }, 300);
  const QRect frame = window.frameGeometry();
  const QPixmap shot =
      window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  window.MView->hide();
  return !shot.isNull() && shot.save(output);
}

}  // namespace

// Polls once a second for about a minute with the trend pane open, then sets a high limit
// just under the last reading so that the alarm shows in the status bar and on the curve.
int Trend(ionlog::app::TMainForm& window, const QString& output) {
  window.resize(1072, 760);
  window.NotifyAlarm = [](const QString&) {};
  window.MITrend->setChecked(true);
  window.MITrendClick();
  window.StartButtonClick();
  // A poll the busy machine lets fail is simply missed, as it would be on the bench.
  for (int polls = 0; polls < 60; ++polls) {
    const std::uint32_t rows = window.TargetDbf.RecordCount();
    QElapsedTimer second;
    second.start();
    if (!WaitUntil([] {
          auto* task = ionlog::device::CurrentTask();
          return task != nullptr && task->IsSuspended();
        })) {
      break;
    }
    window.Timer1Timer();
    WaitUntil([&] { return window.TargetDbf.RecordCount() > rows; }, 5000);
    // One row a second: rows of the same second could share their key.
    WaitUntil([&] { return second.elapsed() >= 1100; });
  }
  window.StopButtonClick();
  const bool ok = WaitUntil([] { return ionlog::device::LiveTaskCount() == 0; }) &&
                  window.TargetDbf.RecordCount() >= 20;
  if (!ok) {
    std::fprintf(stderr, "The simulated meter did not deliver the rows.\n");
    return 1;
  }
  WaitUntil([] { return false; }, 300);
  const auto& values = window.TrendData->Store().Values();
  if (!values.empty()) {
    ionlog::settings::AlarmSettings alarms;
    alarms.limits = {{"pH", std::nullopt, std::floor(values.back() * 100 - 0.5) / 100}};
    window.ApplyAlarmSettings(alarms);
  }
  window.TrendPane1->Redraw();
  WaitUntil([] { return false; }, 300);
  return window.grab().save(output) ? 0 : 1;
}

int main(int argc, char** argv) {
  const bool trend = argc == 3 && QByteArray(argv[1]) == "--trend";
  if (argc != 2 && !trend) {
    std::fprintf(stderr, "Usage: ionlog-screenshot [--trend] OUTPUT.png\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[argc - 1]);
  QTemporaryDir work;
  // A private port folder, so that the meter can be SIM1 whatever else runs.
  qputenv("XDG_RUNTIME_DIR", work.path().toLocal8Bit());
  ionlog::app::IonApplication app(argc, argv);
  ionlog::device::SetLocaleFormat(ionlog::app::LocaleFormatOf(QLocale::system()));

  ionlog::sim::MeterOptions options;
  options.syn_interval = std::chrono::milliseconds(250);
  ionlog::sim::SimulatedMeter meter(options);
  meter.Publish("SIM1");

  ionlog::app::TMainForm window((QDir(work.path()).filePath("INI.ini")).toStdString());
  window.SetModeForm(new ionlog::app::TModeForm(&window));
  window.UiPrompts().message = [](QWidget*, const QString&) {};
  window.show();
  WaitUntil([&] { return window.IniPropStorage1.Restored(); });
  window.Tables().NewTable(QDir(work.path()).filePath("DATA 1.DBF").toStdString());
  window.MIRefreshPClick();
  window.PortComboBox->setCurrentIndex(window.PortComboBox->findText("SIM1"));
  window.PortComboBoxCloseUp();
  if (trend) return Trend(window, output);

  window.GetNoteButtonClick();
  bool ok = WaitUntil([] { return ionlog::device::LiveTaskCount() == 0; });
  window.StartButtonClick();
  for (int polls = 0; ok && polls < 4; ++polls) {
    const std::uint32_t rows = window.TargetDbf.RecordCount();
    ok = WaitUntil([] {
      auto* task = ionlog::device::CurrentTask();
      return task != nullptr && task->IsSuspended();
    });
    window.Timer1Timer();
    ok = ok && WaitUntil([&] { return window.TargetDbf.RecordCount() > rows; });
  }
  window.StopButtonClick();
  ok = ok && WaitUntil([] { return ionlog::device::LiveTaskCount() == 0; });
  if (!ok) {
    std::fprintf(stderr, "The simulated meter did not deliver the rows.\n");
    return 1;
  }
  WaitUntil([] { return false; }, 300);
  return SaveWithViewMenu(window, output) ? 0 : 1;
}
