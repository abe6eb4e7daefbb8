/*
 * On a quit signal, closes every visible modal top-level window except the main one, then closes
 * the main window from a zero-delay timer once control returns to the event loop.
 */
#include <QApplication>
#include <QTimer>

#include "app/quit_signals.h"

namespace ionlog::app {

void CloseOnQuitSignals(QWidget& mainWindow) {
  OnQuitSignals(&mainWindow, [&mainWindow] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget != &mainWindow && widget->isModal() && widget->isVisible()) widget->close();
    }
    QTimer::singleShot(0, &mainWindow, [&mainWindow] { mainWindow.close(); });
  });
}

}  // namespace ionlog::app
