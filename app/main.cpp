#include <QLocale>

#include "app/ion_application.h"
#include "app/main_form.h"
#include "app/mode_form.h"
#include "device/task/locale_format.h"

int main(int argc, char** argv) {
  ionlog::app::IonApplication app(argc, argv);
  ionlog::device::SetLocaleFormat(ionlog::app::LocaleFormatOf(QLocale::system()));

  ionlog::app::TMainForm mainForm;
  auto* modeForm = new ionlog::app::TModeForm(&mainForm);
  mainForm.SetModeForm(modeForm);
  mainForm.show();
  return app.exec();
}
