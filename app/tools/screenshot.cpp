// Takes the README's picture: the window after a notebook download and a few polls from a
// simulated meter. Usage: ionlog-screenshot OUTPUT.png (run under a display, e.g. xvfb-run).

#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/close_up_combo_box.h"
#include "app/ion_application.h"
#include "app/main_form.h"
#include "app/mode_form.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: ionlog-screenshot OUTPUT.png\n");
    return 2;
  }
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
  return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
