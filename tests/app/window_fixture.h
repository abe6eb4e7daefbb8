#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/main_form.h"
#include "app/mode_form.h"
#include "app/prompts.h"
#include "tests/support/temp_dir.h"

namespace ionlog::test {

// Runs the event loop until pred holds or the time is up; returns pred's last value.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Appends a polled-looking row with the given N, value and note to an open table.
void AppendRow(table::MeasurementTable& table, int n, const std::string& value,
               const std::string& note = "  ");

// A main window with its mode dialog and every modal question answered by the test: error
// dialogs, message boxes, the delete question and the file dialogs are recorded, not shown.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  app::TMainForm& Window() { return *window_; }
  app::TModeForm& ModeForm() { return *modeForm_; }
  // Replaces the window by one whose settings file is settingsFile.
  void CreateWindow(const std::filesystem::path& settingsFile);
  // Creates an empty measurement table in the temporary folder and opens it.
  std::filesystem::path NewTable(const std::string& name = "test.dbf");

  TempDir dir_;
  // Default tables go to dir_/program, dated 14 December 2011, 13:05:09.
  table::TableEnvironment environment_;
  std::unique_ptr<app::TMainForm> window_;
  app::TModeForm* modeForm_ = nullptr;

  std::vector<QString> errors_;    // texts of the error dialog
  bool errorAnswerOk_ = true;      // the error dialog's answer
  int kills_ = 0;                  // Cancel in the error dialog
  std::vector<QString> messages_;  // message boxes
  std::vector<QString> details_;   // the smaller texts of message boxes that have one
  int quitRequests_ = 0;
  bool confirmDelete_ = true;
  int deleteQuestions_ = 0;
  bool confirmClearTable_ = true;
  std::vector<QString> clearTableQuestions_;  // "ROWS NAME" of each question
  app::NotebookClearChoice notebookClearChoice_ = app::NotebookClearChoice::kClearAnyway;
  int notebookClearQuestions_ = 0;
  std::optional<QString> reasonAnswer_;  // strict mode's reason; nothing: cancelled
  std::vector<QString> reasonQuestions_;
  std::optional<QString> openAnswer_;
  std::optional<app::SaveChoice> saveAnswer_;
  std::vector<app::SaveRequest> saveRequests_;
};

}  // namespace ionlog::test
