/*
 * Starts the program: handles the command-line options, creates the application, installs the
 * translation chosen from the stored and system languages, sets the system locale's separators,
 * and shows the main window until the event loop ends.
 */
#include <QLocale>
#include <iostream>

#include "app/command_line.h"
#include "app/console.h"
#include "app/ion_application.h"
#include "app/main_form.h"
#include "app/mode_form.h"
#include "app/quit_signals.h"
#include "app/translation.h"
#include "device/task/locale_format.h"
#include "settings/view_language.h"

int main(int argc, char** argv) {
  if (argc > 1) ionlog::app::UseParentConsole();
  if (const auto code = ionlog::app::HandleInfoOptions(argc, argv, std::cout)) return *code;
  if (const auto code = ionlog::app::RefuseUnknownArguments(argc, argv, std::cerr)) return *code;
  ionlog::app::IonApplication app(argc, argv);
  // Checked again once the application exists, because QApplication removes the options it
  // recognises from argc and argv.
  if (const auto code = ionlog::app::RefuseOtherArguments(argc, argv, std::cerr)) return *code;
  ionlog::app::InstallTranslation(
      app, ionlog::settings::ChooseLanguage(ionlog::settings::StoredLanguage("INI.ini"),
                                            QLocale::system().name().toStdString()));
  ionlog::device::SetLocaleFormat(ionlog::app::LocaleFormatOf(QLocale::system()));

  ionlog::app::TMainForm mainForm;
  auto* modeForm = new ionlog::app::TModeForm(&mainForm);
  mainForm.SetModeForm(modeForm);
  ionlog::app::CloseOnQuitSignals(mainForm);
  mainForm.show();
  return app.exec();
}
