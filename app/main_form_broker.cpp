// The main window's side of publishing to an MQTT broker ([Broker] in INI.ini).

#include <QMetaObject>
#include <QPointer>
#include <QStatusBar>
#include <exception>

#include "app/main_form.h"
#include "broker/publisher_setup.h"
#include "broker/spool.h"
#include "device/task/locale_format.h"
#include "settings/ini_file.h"

namespace ionlog::app {
namespace {

constexpr int kBrokerMessageMs = 10000;

}  // namespace

void TMainForm::StartBroker() {
  std::optional<std::string> url;
  settings::IniFile ini;
  try {
    ini = settings::IniFile::Load(IniPropStorage1.File());
    url = ini.Read("Broker", "Url");
  } catch (const std::exception&) {
    return;  // the settings' own restore reports an unreadable file
  }
  if (!url || url->empty()) return;
  QPointer<TMainForm> self(this);
  try {
    publisher_ = std::make_unique<broker::Publisher>(
        broker::PublisherOptionsFrom(*url, ini.Read("Broker", "PasswordFile").value_or(""),
                                     ini.Read("Broker", "CaFile").value_or("")),
        [self](const std::string& text) {
          // From the publisher's thread: the window may be gone by the time it is shown.
          QMetaObject::invokeMethod(
              self,
              [self, text] {
                if (self) self->ShowBrokerState(QString::fromStdString(text));
              },
              Qt::QueuedConnection);
        });
  } catch (const std::exception& e) {
    ShowBrokerState(QString::fromStdString(e.what()));
    return;
  }
  UseTableSpool();
}

void TMainForm::UseTableSpool() {
  // Rows left unsent by an earlier run with this table go first.
  if (!publisher_ || !TargetDbf.IsOpen()) return;
  try {
    publisher_->UseSpool(broker::Spool::PathFor(TargetDbf.Path()));
  } catch (const std::exception& e) {
    ShowBrokerState(QString::fromStdString(e.what()));
  }
}

void TMainForm::PublishStoredRow() {
  if (!publisher_) return;
  try {
    broker::PublishCurrentRow(*publisher_, TargetDbf,
                              device::CurrentLocaleFormat().decimalSeparator);
  } catch (const std::exception& e) {
    // The row is stored; only its way to the broker failed, which the user should know.
    ShowBrokerState(QString::fromStdString(e.what()));
  }
}

void TMainForm::ShowBrokerState(const QString& text) {
  StatusBar1->showMessage("Broker: " + text, kBrokerMessageMs);
}

}  // namespace ionlog::app
