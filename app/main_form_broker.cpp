// The main window's side of publishing to an MQTT broker ([Broker] in INI.ini).

#include <QMetaObject>
#include <QPointer>
#include <QStatusBar>
#include <exception>

#include "app/main_form.h"
#include "broker/publisher_setup.h"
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
    broker::PublisherOptions options =
        broker::PublisherOptionsFrom(*url, ini.Read("Broker", "PasswordFile").value_or(""),
                                     ini.Read("Broker", "CaFile").value_or(""));
    options.decimalSeparator = device::CurrentLocaleFormat().decimalSeparator;
    publisher_ = std::make_unique<broker::Publisher>(
        std::move(options),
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
  try {
    pipeline_->SetPublisher(publisher_.get());
  } catch (const std::exception& e) {
    ShowBrokerState(QString::fromStdString(e.what()));
  }
}

void TMainForm::ShowBrokerState(const QString& text) {
  StatusBar1->showMessage("Broker: " + text, kBrokerMessageMs);
}

}  // namespace ionlog::app
