#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QPushButton>
#include <QTableView>

#include "app/main_form.h"
#include "device/task/task_registry.h"
#include "sim/meter_state.h"
#include "tests/app/meter_fixture.h"

namespace ionlog::test {
namespace {

using AlarmMarksTest = MeterTest;

// What the grid says of each row: the tooltip of the limit it broke ("" for none), checked to
// come with the warning background on every column and never without it.
std::vector<std::string> RowMarks(const QAbstractItemModel& model) {
  std::vector<std::string> marks;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QString tip = model.index(row, 0).data(Qt::ToolTipRole).toString();
    for (int column = 0; column < model.columnCount(); ++column) {
      const QModelIndex at = model.index(row, column);
      EXPECT_EQ(at.data(Qt::BackgroundRole).isValid(), !tip.isEmpty()) << row << ", " << column;
      EXPECT_EQ(at.data(Qt::ToolTipRole).toString(), tip);
    }
    marks.push_back(QString(tip).replace(',', '.').toStdString());
  }
  return marks;
}

TEST_F(AlarmMarksTest, EveryRowOverALimitIsMarkedWithTheLimitItBroke) {
  app::TMainForm& w = Window();
  sim::MeterState state = Meter().State();
  state.notebook.clear();
  const float values[] = {6.0f, 7.6f, 7.0f, 8.2f, 4.0f, 7.5f};
  for (int i = 0; i < 6; ++i) {
    sim::NotebookEntry entry;
    entry.entry = static_cast<std::uint16_t>(i + 1);
    entry.unit = 1;  // pH
    entry.value = values[i];
    entry.minute = static_cast<std::uint8_t>(i);
    state.notebook.push_back(entry);
  }
  Meter().SetState(state);
  settings::AlarmSettings limits;
  limits.limits = {{"pH", 5.0, 7.5}};
  w.EditAlarms = [&](QWidget*, const settings::AlarmSettings&, const std::vector<std::string>&) {
    return std::optional(limits);
  };
  w.MIAlarms->trigger();

  w.GetNoteButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  const QAbstractItemModel& model = *w.IonRxDBGrid->model();
  ASSERT_EQ(model.rowCount(), 6);
  // Not only the newest: each row keeps its mark, a value on the limit breaks nothing.
  EXPECT_EQ(RowMarks(model), (std::vector<std::string>{"", "pH 7.60 > 7.50", "",
                                                      "pH 8.20 > 7.50", "pH 4.00 < 5.00", ""}));

  // New limits: the marks follow them.
  limits.limits = {{"pH", std::nullopt, 8.0}};
  w.MIAlarms->trigger();
  EXPECT_EQ(RowMarks(model), (std::vector<std::string>{"", "", "", "pH 8.20 > 8.00", "", ""}));
  limits.limits.clear();
  w.MIAlarms->trigger();
  EXPECT_EQ(RowMarks(model), std::vector<std::string>(6, ""));
}

}  // namespace
}  // namespace ionlog::test
