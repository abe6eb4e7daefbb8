#pragma once

#include <QApplication>

#include "device/task/locale_format.h"

namespace ionlog::app {

// The application object. An exception that escapes any event handler is shown by the error
// dialog instead of crossing the event loop.
class IonApplication : public QApplication {
 public:
  IonApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

// The decimal and time separators of a locale, as value, temperature and time texts use them.
device::LocaleFormat LocaleFormatOf(const QLocale& locale);

}  // namespace ionlog::app
