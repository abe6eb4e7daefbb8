#include "app/ion_application.h"

#include <QLocale>

#include "app/error_dialog.h"

namespace ionlog::app {

IonApplication::IonApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("ionlog");
  // Desktops match the window to its menu entry (and icon) by this id.
  setDesktopFileName("io.github.ionlog.ionlog");
}

bool IonApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

device::LocaleFormat LocaleFormatOf(const QLocale& locale) {
  device::LocaleFormat format;
  format.decimalSeparator = locale.decimalPoint().toStdString();
  // The separator is whatever follows the hours in the locale's short time format.
  const QString time = locale.timeFormat(QLocale::ShortFormat);
  qsizetype i = 0;
  while (i < time.size() && time[i] != 'h' && time[i] != 'H') ++i;
  while (i < time.size() && (time[i] == 'h' || time[i] == 'H')) ++i;
  qsizetype end = i;
  while (end < time.size() && !time[end].isLetter()) ++end;
  if (end > i) format.timeSeparator = time.mid(i, end - i).toStdString();
  return format;
}

}  // namespace ionlog::app
