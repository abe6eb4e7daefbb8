/*
 * Builds, for window tests, a main form on a temporary folder with a fixed clock, and routes each
 * modal question, error dialog and program kill to lambdas that record the call and answer from
 * fixture members read at call time. The environment and error hooks are set before the first
 * CreateWindow, since the window is built from environment_; the destructor drops the window
 * before resetting those hooks.
 */
#include "tests/app/window_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/error_dialog.h"
#include "device/task/current_task.h"

namespace ionlog::test {

// Polls pred between short event-loop runs; once the elapsed milliseconds pass timeout, pred is
// asked once more, so a condition met during the last run still counts.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void AppendRow(table::MeasurementTable& table, int n, const std::string& value,
               const std::string& note) {
  table.Append();
  table.FieldByName("N").SetAsInteger(n);
  table.FieldByName("UNIT").SetAsText("pH");
  table.FieldByName("VALUE").SetAsText(value);
  table.FieldByName("NOTE").SetAsText(note);
  table.Post();
}

WindowTest::WindowTest() {
  environment_.executableFolder = dir_.Path() / "program";
  environment_.documentsFolder = dir_.Path() / "documents";
  // Only the program folder is created here; the documents folder is left for the code under test
  // to make.
  std::filesystem::create_directories(environment_.executableFolder);
  // Returns the same std::tm on every call (years counted from 1900, months from 0), so anything
  // stamped with the environment's time reads alike in every run.
  environment_.now = [] {
    std::tm t{};
    t.tm_year = 2011 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
  };
  app::SetErrorPresenter([this](const QString& text) {
    errors_.push_back(text);
    return errorAnswerOk_;
  });
  app::SetProgramKiller([this] { ++kills_; });
  CreateWindow(dir_.Path() / "INI.ini");
}

void WindowTest::CreateWindow(const std::filesystem::path& settingsFile) {
  // The old window is destroyed before the new one is built, so two never exist at once.
  window_.reset();
  window_ = std::make_unique<app::TMainForm>(settingsFile, environment_);
  app::Prompts& prompts = window_->UiPrompts();
  prompts.confirmDelete = [this](QWidget*) {
    ++deleteQuestions_;
    return confirmDelete_;
  };
  prompts.confirmClearTable = [this](QWidget*, qint64 rows, const QString& table) {
    clearTableQuestions_.push_back(QString::number(rows) + " " + table);
    return confirmClearTable_;
  };
  prompts.askNotebookClear = [this](QWidget*) {
    ++notebookClearQuestions_;
    return notebookClearChoice_;
  };
  prompts.askReason = [this](QWidget*, const QString& what) {
    reasonQuestions_.push_back(what);
    return reasonAnswer_;
  };
  prompts.message = [this](QWidget*, const QString& text) { messages_.push_back(text); };
  prompts.detailedMessage = [this](QWidget*, const QString& text, const QString& details) {
    messages_.push_back(text);
    details_.push_back(details);
  };
  prompts.openFile = [this](QWidget*, const QString&) { return openAnswer_; };
  prompts.saveFile = [this](QWidget*, const app::SaveRequest& request) {
    saveRequests_.push_back(request);
    return saveAnswer_;
  };
  prompts.quit = [this] { ++quitRequests_; };
  modeForm_ = new app::TModeForm(window_.get());
  window_->SetModeForm(modeForm_);
}

WindowTest::~WindowTest() {
  window_.reset();
  app::ResetErrorDialog();
}

std::filesystem::path WindowTest::NewTable(const std::string& name) {
  const std::filesystem::path path = dir_.Path() / name;
  window_->Tables().NewTable(path.string());
  return path;
}

}  // namespace ionlog::test
