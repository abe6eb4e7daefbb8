#pragma once

#include <QObject>
#include <QWidget>
#include <functional>

namespace ionlog::app {

// Calls onSignal on the event loop's thread, with context alive, each time the process is
// asked to end by SIGTERM or SIGHUP (a logout, `kill`), so that the window ends as Quit ends
// it. Windows sends no such signals: there the session's end closes the windows itself.
void OnQuitSignals(QObject* context, std::function<void()> onSignal);

// The main window's use of it: SIGTERM and SIGHUP end the window as Quit does (settings saved,
// tasks stopped, the table closed with the window). An open dialog is closed first, so that its
// own event loop lets the window go.
void CloseOnQuitSignals(QWidget& mainWindow);

}  // namespace ionlog::app
