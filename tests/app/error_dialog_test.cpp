/*
 * Tests of the error dialog's text and of the guard around user actions. ErrorDialogText adds a
 * full stop only when the message lacks one, then appends the Ok/Cancel advice. Guarded runs an
 * action and hands the text of any exception to the fixture's dialog hook. The fixture records
 * each shown text in errors_ and each kill request in kills_, and errorAnswerOk_ chooses the
 * answer given.
 */
#include "app/error_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "tests/app/window_fixture.h"

namespace ionlog::test {
namespace {

struct TextCase {
  std::string message;
  QString text;
};

// Parameterised over message and expected text, so each case below runs the same single check.
class ErrorDialogTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorDialogTextTest, AddsAFullStopOnlyWhereMissing) {
  EXPECT_EQ(app::ErrorDialogText(GetParam().message), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorDialogTextTest,
    ::testing::Values(TextCase{"Operation cannot be performed on an inactive dataset",
                               "Operation cannot be performed on an inactive dataset.\n\n"
                               "Press Ok to ignore and risk data corruption.\n"
                               "Press Cancel to kill the program."},
                      TextCase{"Key violation. (Key already present in file).\r\nIndex: ID\r\n"
                               "Record=3 Key='7.00 pH'.",
                               "Key violation. (Key already present in file).\r\nIndex: ID\r\n"
                               "Record=3 Key='7.00 pH'.\n\n"
                               "Press Ok to ignore and risk data corruption.\n"
                               "Press Cancel to kill the program."},
                      // Placeholders inside a message are text, not format arguments.
                      TextCase{"Unable to open file \"%1 %2.dbf\"",
                               "Unable to open file \"%1 %2.dbf\".\n\n"
                               "Press Ok to ignore and risk data corruption.\n"
                               "Press Cancel to kill the program."}));

using ErrorGuardTest = WindowTest;

// Clearing with no table open fails inside the button's handler. The error is shown once, the
// grid's controls end up enabled again, and no kill is requested.
TEST_F(ErrorGuardTest, ClearingTheGridWithoutATableShowsTheErrorAndResumesTheGrid) {
  Window().ClearGridButton->click();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].startsWith("Operation cannot be performed on an inactive dataset.\n\n"));
  EXPECT_FALSE(Window().TargetDbf.ControlsDisabled());
  EXPECT_EQ(kills_, 0);
}

TEST_F(ErrorGuardTest, CancelEndsTheProgram) {
  // Answering Cancel is what turns the shown error into exactly one kill request.
  errorAnswerOk_ = false;
  app::Guarded([] { throw std::runtime_error("boom"); });
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].startsWith("boom.\n\n"));
  EXPECT_EQ(kills_, 1);
}

TEST_F(ErrorGuardTest, ADuplicatePostReachesTheDialogWithTheKeyViolation) {
  NewTable();
  AppendRow(Window().TargetDbf, 1, "7.00 ");
  // The second row repeats the key value of the first, so this append fails on the ID index inside
  // the guard instead of escaping the test.
  app::Guarded([&] { AppendRow(Window().TargetDbf, 2, "7.00 "); });
  Window().TargetDbf.Cancel();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].startsWith("Key violation. (Key already present in file).\r\nIndex: ID"))
      << errors_[0].toStdString();
  // The key-violation text already ends in a full stop, so the advice follows it directly with no
  // extra stop.
  EXPECT_TRUE(
      errors_[0].endsWith("'.\n\nPress Ok to ignore and risk data corruption.\n"
                          "Press Cancel to kill the program."));
}

}  // namespace
}  // namespace ionlog::test
