/*
 * Tests of the grid that shows the measurement table. The grid's model reads rows from TargetDbf,
 * only the notes column accepts edits, Ctrl+Delete removes the current row after a confirmation,
 * and the status bar counts records. DisableControls and EnableControls nest, and the grid catches
 * up only when the last pause ends. While updates are paused, deletes and edits still act on the
 * row the grid shows.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "tests/app/window_fixture.h"

namespace ionlog::test {
namespace {

class GridTest : public WindowTest {
 protected:
  GridTest() {
    NewTable();
    // Three rows numbered 1 to 3 with values 1.00 to 3.00. The value's trailing space does not
    // show in the grid.
    for (int n = 1; n <= 3; ++n) AppendRow(Window().TargetDbf, n, std::to_string(n) + ".00 ");
  }
  QAbstractItemModel& Model() { return *Window().IonRxDBGrid->model(); }
  // Sends Ctrl+Delete straight to the grid, the key that asks to delete the current row.
  void PressCtrlDelete() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
    QApplication::sendEvent(Window().IonRxDBGrid, &press);
  }
};

TEST_F(GridTest, ShowsTheRowsOfTheTable) {
  ASSERT_EQ(Model().rowCount(), 3);
  EXPECT_EQ(Model().index(2, 0).data().toString(), "3");
  EXPECT_EQ(Model().index(2, 5).data().toString(), "3.00");
  EXPECT_EQ(Window().StatusPanels[2]->text(), "3 records");
}

TEST_F(GridTest, AnEditedNoteIsWrittenThroughTheTable) {
  // Column 10, the notes, accepts an edit. Column 5, the measured value, refuses one.
  ASSERT_TRUE(Model().setData(Model().index(1, 10), "sample B", Qt::EditRole));
  EXPECT_EQ(Model().index(1, 10).data().toString(), "sample B");
  EXPECT_FALSE(Model().setData(Model().index(1, 5), "9.99 ", Qt::EditRole));
  // Grid row 1 is table record 2, since records count from 1.
  Window().TargetDbf.MoveTo(2);
  EXPECT_EQ(Window().TargetDbf.FieldByName("NOTE").AsText(), "sample B");
  EXPECT_EQ(Window().TargetDbf.FieldByName("VALUE").AsText(), "2.00");
}

TEST_F(GridTest, CtrlDeleteRemovesTheCurrentRowOnlyWhenConfirmed) {
  Window().IonRxDBGrid->setCurrentIndex(Model().index(1, 0));
  // A refused confirmation still counts as a question asked, but nothing is deleted.
  confirmDelete_ = false;
  PressCtrlDelete();
  EXPECT_EQ(deleteQuestions_, 1);
  EXPECT_EQ(Window().TargetDbf.RecordCount(), 3u);

  confirmDelete_ = true;
  PressCtrlDelete();
  ASSERT_EQ(Window().TargetDbf.RecordCount(), 2u);
  EXPECT_EQ(Model().rowCount(), 2);
  // Row numbers are kept: 1 and 3 remain.
  EXPECT_EQ(Model().index(0, 0).data().toString(), "1");
  EXPECT_EQ(Model().index(1, 0).data().toString(), "3");
  EXPECT_EQ(Window().StatusPanels[2]->text(), "2 records");
}

TEST_F(GridTest, ClearRemovesEveryRow) {
  Window().ClearGridButton->click();
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(Window().TargetDbf.RecordCount(), 0u);
  EXPECT_EQ(Model().rowCount(), 0);
  EXPECT_EQ(Window().StatusPanels[2]->text(), "0 records");
  // An empty table clears without complaint.
  Window().ClearGridButton->click();
  EXPECT_TRUE(errors_.empty());
}

TEST_F(GridTest, HoldsStillWhileUpdatesArePausedAndCatchesUpAfterTheLastPause) {
  table::MeasurementTable& t = Window().TargetDbf;
  // Two pauses need two resumes: after the first EnableControls the grid still shows three rows.
  t.DisableControls();
  t.DisableControls();
  AppendRow(t, 4, "4.00 ");
  EXPECT_EQ(Model().rowCount(), 3);
  t.EnableControls();
  EXPECT_EQ(Model().rowCount(), 3);
  t.EnableControls();
  EXPECT_EQ(Model().rowCount(), 4);
  EXPECT_EQ(Model().index(3, 5).data().toString(), "4.00");
}

TEST_F(GridTest, WhileUpdatesArePausedDeleteAndEditHitTheRowShown) {
  table::MeasurementTable& t = Window().TargetDbf;
  t.DisableControls();  // as while a task holds the window
  // Grid row 1 holds N 2 here. After the delete, the same grid row holds N 3, and edits reach that
  // record.
  Window().IonRxDBGrid->setCurrentIndex(Model().index(1, 0));
  ASSERT_EQ(Model().index(1, 0).data().toString(), "2");
  PressCtrlDelete();
  ASSERT_EQ(t.RecordCount(), 2u);
  // The second row of the grid is now the row with N 3, and edits reach that one.
  ASSERT_EQ(Model().rowCount(), 2);
  EXPECT_EQ(Model().index(1, 0).data().toString(), "3");
  ASSERT_TRUE(Model().setData(Model().index(1, 10), "sample C", Qt::EditRole));
  t.MoveTo(2);
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 3);
  EXPECT_EQ(t.FieldByName("NOTE").AsText(), "sample C");
  PressCtrlDelete();
  ASSERT_EQ(t.RecordCount(), 1u);
  t.MoveTo(1);
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 1);
  t.EnableControls();
  EXPECT_EQ(Model().rowCount(), 1);
}

TEST_F(GridTest, ClosingTheTableEmptiesTheGrid) {
  // Closing the table empties the model but leaves the status bar text as it was.
  Window().MIClose->trigger();
  EXPECT_FALSE(Window().TargetDbf.IsOpen());
  EXPECT_EQ(Model().rowCount(), 0);
  // The status bar keeps the last count.
  EXPECT_EQ(Window().StatusPanels[2]->text(), "3 records");
}

}  // namespace
}  // namespace ionlog::test
