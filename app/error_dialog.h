#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace ionlog::app {

// The text of the application's error dialog: the message with a full stop when it has none,
// an empty line, then the two choices on lines of their own.
QString ErrorDialogText(const std::string& message);

// Shows the error dialog and returns true for OK ("ignore"), false for Cancel ("kill").
// Tests replace it so that nothing blocks.
using ErrorPresenter = std::function<bool(const QString& text)>;
// Ends the program at once; tests replace it too.
using ProgramKiller = std::function<void()>;

// The process-wide error dialog used by the handler guard.
void SetErrorPresenter(ErrorPresenter presenter);
void SetProgramKiller(ProgramKiller killer);
void ResetErrorDialog();

// Shows the error dialog for message; Cancel ends the program.
void ReportError(const std::string& message);

// Runs one event handler. An exception that escapes it ends the command there and is shown by
// the error dialog, so that nothing ever crosses the event loop.
template <typename Fn>
void Guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    ReportError(e.what());
  } catch (...) {
    ReportError("Unknown error");
  }
}

}  // namespace ionlog::app
