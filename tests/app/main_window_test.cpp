/*
 * Checks the main form as the fixture builds it: its state before any show, where its controls
 * sit, its first show with no stored settings, the spin box driving the poll timer, its menus and
 * shortcuts, quitting, the focus order and the grid's columns. Each test takes the window from the
 * fixture's Window(). Tests that need the stored settings show the window and wait until
 * IniPropStorage1 reports them restored before checking. Key shortcuts are sent only once the
 * window is active, since a key click reaches the shortcut only through the active window.
 */
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/clickable_panel.h"
#include "app/close_up_combo_box.h"
#include "app/grid_columns.h"
#include "app/measurement_model.h"
#include "tests/app/window_fixture.h"

namespace ionlog::test {
namespace {

using MainWindowTest = WindowTest;

// Before any show: the timer is stopped at 3000 ms, which is the spin box's minimum of 3 seconds
// times 1000.
TEST_F(MainWindowTest, StartsIdleWithTheTimerAtThreeSecondsAndTheProgressBarHidden) {
  app::TMainForm& w = Window();
  EXPECT_EQ(w.windowTitle(), "Сбор данных");
  EXPECT_EQ(w.Timer1->interval(), 3000);
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_EQ(w.IntervalSpinEdit->minimum(), 3);
  EXPECT_EQ(w.IntervalSpinEdit->maximum(), 3600);
  EXPECT_EQ(w.NotebookProgress->maximum(), 512);
  EXPECT_EQ(w.NotebookProgress->value(), 0);
  // isVisibleTo(&w) checks that the bar stays hidden even once the window is shown, not merely
  // that the unshown window hides it.
  EXPECT_FALSE(w.NotebookProgress->isVisibleTo(&w));
  EXPECT_EQ(w.StatusPanels[0]->text(), "Status:");
  EXPECT_EQ(w.size(), QSize(1072, 595));
  EXPECT_FALSE(w.TargetDbf.IsOpen());
  // The port list stays empty until a refresh fills it.
  EXPECT_EQ(w.PortComboBox->count(), 0);
  // Each element is cast to QWidget* so the braced list deduces a single element type.
  for (QWidget* control :
       {static_cast<QWidget*>(w.StartButton), static_cast<QWidget*>(w.StopButton),
        static_cast<QWidget*>(w.DevModeButton), static_cast<QWidget*>(w.PortComboBox),
        static_cast<QWidget*>(w.SaveGridButton)}) {
    EXPECT_TRUE(control->isEnabled());
  }
}

// "Очистить блокнот" takes the width its caption needs and the controls right of it move by
// as much; the rest of the layout stays as drawn.
TEST_F(MainWindowTest, PanelCaptionsFitAndOnlyTheNotebookRowShifts) {
  app::TMainForm& w = Window();
  // grown is how far the button outgrew its drawn 100 px. For example, a 130-px button gives grown
  // 30, so ClearGridButton is expected at x 238.
  const int grown = w.ClearNoteButton->width() - 100;
  EXPECT_GE(grown, 0);
  const struct {
    QWidget* control;
    QRect drawn;  // the layout's position; the second row's right part moves by `grown`
    bool shifts;
  } cases[] = {
      {w.StartButton, {16, 8, 70, 25}, false},      {w.StopButton, {96, 8, 70, 25}, false},
      {w.DevModeButton, {208, 8, 214, 25}, false},  {w.PortComboBox, {496, 8, 83, 25}, false},
      {w.GetNoteButton, {16, 40, 70, 25}, false},   {w.ClearGridButton, {208, 40, 70, 25}, true},
      {w.CopyGridButton, {280, 40, 70, 25}, true},  {w.SaveGridButton, {352, 40, 70, 25}, true},
      {w.IntervalSpinEdit, {496, 40, 56, 25}, true},
  };
  for (const auto& c : cases) {
    // The class name tells which kind of control failed, though several rows share QPushButton.
    EXPECT_EQ(c.control->geometry(), c.drawn.translated(c.shifts ? grown : 0, 0))
        << c.control->metaObject()->className();
  }
  // The left edge stays at 96; only the width takes the growth.
  EXPECT_EQ(w.ClearNoteButton->geometry(), QRect(96, 40, 100 + grown, 25));
  // Only the label's position is checked, moved by the same amount.
  EXPECT_EQ(w.IntervalLabel->pos(), QPoint(440 + grown, 46));
  // The caption and the style's margins on both sides: nothing of it is cut.
  QPushButton* button = w.ClearNoteButton;
  // For example, a 120-px caption with a 6-px margin needs 132 px, which must not exceed the
  // button's width.
  const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                     2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
  EXPECT_LE(needed, button->width());
}

TEST_F(MainWindowTest, FirstShowWithoutSettingsLeavesNoTableAndABlankCaption) {
  app::TMainForm& w = Window();
  w.show();
  // ASSERT rather than EXPECT, so nothing below runs on a window whose settings are not yet
  // applied.
  ASSERT_TRUE(WaitUntil([&] { return w.IniPropStorage1.Restored(); }));
  // With no table restored, the caption is a single space rather than the title the unshown window
  // had.
  EXPECT_EQ(w.windowTitle(), " ");
  EXPECT_FALSE(w.TargetDbf.IsOpen());
  // Nothing restored pins the window: the system chooses its position.
  EXPECT_FALSE(w.testAttribute(Qt::WA_Moved));
  // The status bar's first layout puts the progress bar at left 1, over the whole bar.
  EXPECT_EQ(w.NotebookProgress->x(), 1);
  // The minus 2 leaves one pixel on each side, which agrees with the left edge at 1.
  EXPECT_EQ(w.NotebookProgress->width(), w.StatusBar1->width() - 2);
  EXPECT_EQ(w.NotebookProgress->height(), w.StatusBar1->height() - 2);
  w.resize(800, 500);
  // The status bar takes its new width only once the layout runs, so the check waits for it.
  ASSERT_TRUE(WaitUntil([&] { return w.StatusBar1->width() <= 800; }));
  EXPECT_EQ(w.NotebookProgress->width(), w.StatusBar1->width() - 2);
  // The bar keeps its layout while hidden.
  EXPECT_FALSE(w.NotebookProgress->isVisible());
}

TEST_F(MainWindowTest, IntervalFollowsTheSpinBox) {
  app::TMainForm& w = Window();
  // The timer takes seconds times 1000.
  w.IntervalSpinEdit->setValue(10);
  EXPECT_EQ(w.Timer1->interval(), 10000);
  // QSpinBox clamps 2 up to the minimum of 3.
  w.IntervalSpinEdit->setValue(2);
  EXPECT_EQ(w.IntervalSpinEdit->value(), 3);
  // 4000 clamps to the maximum 3600, so the interval becomes 3,600,000 ms.
  w.IntervalSpinEdit->setValue(4000);
  EXPECT_EQ(w.Timer1->interval(), 3600 * 1000);
}

TEST_F(MainWindowTest, MenusCarryTheirItemsAndShortcuts) {
  app::TMainForm& w = Window();
  EXPECT_EQ(w.MFile->title(), "&File");
  EXPECT_EQ(w.MIOpen->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(w.MIQuit->shortcut(), QKeySequence("Ctrl+Q"));
  // The Edit menu exists, but its entry is hidden.
  EXPECT_FALSE(w.MEdit->menuAction()->isVisible());
  EXPECT_EQ(w.MPorts->actions().size(), 2);  // "&Refresh" and the separator
  EXPECT_EQ(w.MMode->text(), "&Mode");
  // Mode is a plain action with no submenu.
  EXPECT_EQ(w.MMode->menu(), nullptr);
}

TEST_F(MainWindowTest, ShortcutsOpenAndQuitButNotWhileATaskHoldsTheWindow) {
  app::TMainForm& w = Window();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  int opens = 0;
  // The open prompt is replaced by a counter; returning nullopt acts as a cancelled dialog, so no
  // table is opened.
  w.UiPrompts().openFile = [&](QWidget*, const QString&) -> std::optional<QString> {
    ++opens;
    return std::nullopt;
  };
  QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(opens, 1);

  // While a task holds the window, both Ctrl+O and Ctrl+Q are ignored.
  w.TaskStarting();
  QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(w.isVisible());
  // Ending the task unlocks the window and the table's controls again.
  w.TaskEnded();
  EXPECT_FALSE(w.TargetDbf.ControlsDisabled());

  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, QuitClosesTheWindow) {
  app::TMainForm& w = Window();
  w.show();
  // The wait for the restore comes first, so that quitting has settings to write.
  ASSERT_TRUE(WaitUntil([&] { return w.IniPropStorage1.Restored(); }));
  w.MIQuit->trigger();
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "INI.ini"));
}

TEST_F(MainWindowTest, KeyboardFocusFollowsTheLayoutOrder) {
  app::TMainForm& w = Window();
  const std::vector<QWidget*> order = {
      w.StartButton,     w.PortComboBox,   w.StopButton,     w.IntervalSpinEdit, w.DevModeButton,
      w.ClearGridButton, w.CopyGridButton, w.SaveGridButton, w.GetNoteButton,    w.ClearNoteButton};
  // The chain also passes labels and the spin box's inner editor; the controls come in order.
  std::vector<QWidget*> seen;
  // The focus chain is circular, so walking it from the first control passes every widget in it.
  // Only the listed controls are kept, in the order they come.
  for (QWidget* w2 = order[0]; seen.size() < order.size(); w2 = w2->nextInFocusChain()) {
    if (std::find(order.begin(), order.end(), w2) != order.end()) seen.push_back(w2);
  }
  EXPECT_EQ(seen, order);
}

TEST_F(MainWindowTest, GridShowsElevenColumnsWhereOnlyTheNoteIsEditable) {
  app::TMainForm& w = Window();
  // One row is appended so that index(0, c) exists for the flag check.
  NewTable();
  AppendRow(w.TargetDbf, 1, "7.00 ", "first");
  const QAbstractItemModel* model = w.IonRxDBGrid->model();
  ASSERT_EQ(model->columnCount(), 11);
  const auto& columns = app::GridColumns();
  for (int c = 0; c < 11; ++c) {
    EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), columns[c].title);
    EXPECT_EQ(w.IonRxDBGrid->columnWidth(c), columns[c].width);
    // Only column 10, the note, is editable.
    EXPECT_EQ(model->flags(model->index(0, c)).testFlag(Qt::ItemIsEditable), c == 10) << c;
  }
  // Two titles are compared with fixed text, because the loop compares the model with the same
  // GridColumns list it was built from.
  EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "№ п/п");
  EXPECT_EQ(model->headerData(10, Qt::Horizontal, Qt::DisplayRole).toString(), "Пояснения");
}

}  // namespace
}  // namespace ionlog::test
