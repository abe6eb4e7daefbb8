#include <QAccessible>
#include <QChart>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QSet>
#include <QValueAxis>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMenuBar>
#include <QScatterSeries>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QStatusBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "app/alarms_dialog.h"
#include "app/trend_feed.h"
#include "app/trend_pane.h"
#include "device/task/current_task.h"
#include "settings/alarm_settings.h"
#include "tests/app/meter_fixture.h"
#include "tests/support/virtual_clock.h"

namespace ionlog::test {
namespace {

// A row as a poll stores it: pH on channel 1 unless told otherwise, at 13:mm:ss on 14.12.11.
void AppendReading(table::MeasurementTable& table, int n, const std::string& value, int second,
                   const std::string& unit = "pH", int channel = 1) {
  table.Append();
  table.FieldByName("N").SetAsInteger(n);
  table.FieldByName("CHAN").SetAsInteger(channel);
  table.FieldByName("UNIT").SetAsText(unit);
  table.FieldByName("VALUE").SetAsText(value);
  table.FieldByName("T").SetAsText("22.00 \xC2\xB0" "C");
  char time[9];
  std::snprintf(time, sizeof time, "13:%02d:%02d", second / 60 % 60, second % 60);
  table.FieldByName("TIME").SetAsText(time);
  table.FieldByName("DATE").SetAsText("14.12.11");
  table.FieldByName("NOTE").SetAsText("  ");
  table.Post();
}

// y values of a series, in order.
std::vector<double> Ys(QLineSeries* series) {
  std::vector<double> ys;
  for (const QPointF& p : series->points()) ys.push_back(p.y());
  return ys;
}

class TrendTest : public WindowTest {
 protected:
  // The first show restores the settings, which opens the stored table (none here): tables
  // are made after it.
  TrendTest() {
    Window().show();
    EXPECT_TRUE(WaitUntil([&] { return Window().IniPropStorage1.Restored(); }));
  }
  app::TrendPane& Pane() { return *Window().TrendPane1; }
  void ShowPane() {
    Window().show();
    Window().MITrend->trigger();
    ASSERT_TRUE(Pane().isVisible());
  }
  // Lets the feed and the pane catch up.
  void Settle() {
    Window().TrendData->SyncNow();
    Pane().Redraw();
  }
};

TEST_F(TrendTest, ViewMenuShowsAndHidesThePaneUnderTheGrid) {
  app::TMainForm& w = Window();
  w.show();
  const QList<QAction*> top = w.menuBar()->actions();
  const qsizetype mode = top.indexOf(w.MMode);
  ASSERT_GE(mode, 0);
  ASSERT_LT(mode + 1, top.size());
  EXPECT_EQ(top[mode + 1], w.MView->menuAction());
  EXPECT_EQ(w.MView->title(), "&View");
  EXPECT_EQ(w.MITrend->text(), "&Trend");
  EXPECT_EQ(w.MIAlarms->text(), "&Alarms...");
  EXPECT_TRUE(w.MITrend->isCheckable());
  EXPECT_EQ(w.MITrend->shortcut(), QKeySequence("Ctrl+T"));
  EXPECT_EQ(Pane().accessibleName(), "Trend");
  EXPECT_FALSE(Pane().isVisible());
  QTest::qWait(50);
  const int gridAlone = w.Panel2->height();
  EXPECT_EQ(gridAlone, w.Splitter->height());

  w.activateWindow();
  QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return Pane().isVisible(); }));
  EXPECT_TRUE(w.MITrend->isChecked());
  EXPECT_LT(w.Panel2->height(), gridAlone);
  EXPECT_GT(Pane().height(), 100);
  w.MITrend->trigger();
  EXPECT_FALSE(Pane().isVisible());
  ASSERT_TRUE(WaitUntil([&] { return w.Panel2->height() == gridAlone; }));
}

// Whether the pane is shown is kept in the settings file: the next window comes up as this one
// was left.
TEST_F(TrendTest, ThePaneComesBackAsTheWindowLastHadIt) {
  ShowPane();
  const std::filesystem::path ini = Window().IniPropStorage1.File();
  for (const bool shown : {true, false}) {
    CreateWindow(ini);
    Window().show();
    EXPECT_EQ(Pane().isVisible(), shown);
    EXPECT_EQ(Window().MITrend->isChecked(), shown);
    if (shown) Window().MITrend->trigger();
  }
}

// Rows stored, deleted, cleared and another table opened all reach the plot.
TEST_F(TrendTest, PlotFollowsTheTable) {
  NewTable();
  app::TMainForm& w = Window();
  AppendReading(w.TargetDbf, 1, " 7,10 ", 0);
  AppendReading(w.TargetDbf, 2, " 7,20 ", 3);
  AppendReading(w.TargetDbf, 3, "250.0", 3, "\xD0\xBC\xD0\x92", 2);  // мВ
  AppendReading(w.TargetDbf, 4, "  -- ", 6);
  ShowPane();
  Settle();
  QLineSeries* ph = Pane().ValueSeries(0);
  QLineSeries* mv = Pane().ValueSeries(1);
  ASSERT_NE(ph, nullptr);
  ASSERT_NE(mv, nullptr);
  EXPECT_EQ(ph->name(), "pH, канал 1");
  EXPECT_EQ(mv->name(), "\xD0\xBC\xD0\x92, канал 2");
  EXPECT_EQ(Ys(ph), (std::vector<double>{7.1f, 7.2f}));
  EXPECT_EQ(Ys(mv), std::vector<double>{250});
  EXPECT_TRUE(Pane().Time().Following());
  // x runs from the first row to the last, and a little beyond.
  EXPECT_DOUBLE_EQ(Pane().Shown().second - Pane().Shown().first, 6000 * 1.02);

  // A polled row arrives: it shows without anyone asking.
  AppendReading(w.TargetDbf, 5, " 7,30 ", 9);
  ASSERT_TRUE(WaitUntil([&] { return ph->count() == 3; }));
  EXPECT_DOUBLE_EQ(Pane().Shown().second - Pane().Shown().first, 9000 * 1.02);

  // The second row deleted from the grid leaves the plot.
  w.TargetDbf.MoveTo(2);
  w.TargetDbf.Delete();
  ASSERT_TRUE(WaitUntil([&] { return ph->count() == 2; }));
  EXPECT_EQ(Ys(ph), (std::vector<double>{7.1f, 7.3f}));
  EXPECT_EQ(w.TrendData->Store().Ns(), (std::vector<std::int64_t>{1, 3, 4, 5}));

  w.ClearGridClick();
  ASSERT_TRUE(WaitUntil([&] { return ph->count() == 0 && mv->count() == 0; }));

  // Another table: its own series only.
  NewTable("other.dbf");
  AppendReading(w.TargetDbf, 1, "4,50", 0, "pX", 3);
  ASSERT_TRUE(WaitUntil([&] {
    return Pane().ValueSeries(0) && Pane().ValueSeries(0)->name() == "pX, канал 3" &&
           Pane().ValueSeries(0)->count() == 1 && !Pane().ValueSeries(1);
  }));
}

// Every text the chart draws, as drawn (an elided label ends in "…").
QStringList ChartTexts(app::TrendPane& pane) {
  QStringList texts;
  for (QGraphicsItem* item : pane.View()->scene()->items()) {
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible()) {
      texts << text->toPlainText();
    }
  }
  return texts;
}

// At the window's default size: readable axis labels, and a line broken where polling found no
// reading for more than three intervals (but not between notebook rows).
TEST_F(TrendTest, AxisLabelsReadAtTheDefaultSizeAndAbsencesBreakTheLine) {
  NewTable();
  app::TMainForm& w = Window();
  ASSERT_EQ(w.size(), QSize(1072, 595));
  table::MeasurementTable& t = w.TargetDbf;
  const struct {
    int second;
    const char* value;
    const char* temperature;
    const char* notebook;
  } rows[] = {
      {0, "7.02", "22.0", ""},      {3, "7.05", "22.1", ""},     {6, "6.98", "22.0", ""},
      // The meter away for almost two minutes.
      {120, "7.01", "22.1", ""},    {123, "7.03", "22.1", ""},
      // Notebook records, far apart: no break.
      {300, "7.00", "22.0", "001"}, {600, "7.04", "22.1", "002"},
  };
  int n = 0;
  for (const auto& r : rows) {
    t.Append();
    t.FieldByName("N").SetAsInteger(++n);
    t.FieldByName("CHAN").SetAsInteger(1);
    t.FieldByName("UNIT").SetAsText("pH");
    t.FieldByName("VALUE").SetAsText(r.value);
    t.FieldByName("T").SetAsText(std::string(r.temperature) + " \xC2\xB0" "C");
    char time[16];
    std::snprintf(time, sizeof time, "13:%02d:%02d", r.second / 60 % 60, r.second % 60);
    t.FieldByName("TIME").SetAsText(time);
    t.FieldByName("DATE").SetAsText("14.12.11");
    t.FieldByName("NNOTE").SetAsText(r.notebook);
    t.Post();
  }
  ShowPane();
  Settle();
  QApplication::processEvents();
  Pane().Redraw();
  QApplication::processEvents();

  const auto runs = Pane().ValueRuns(0);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size(), 3);
  EXPECT_EQ(runs[1].size(), 4);

  const QStringList texts = ChartTexts(Pane());
  for (const QString& text : texts) {
    EXPECT_FALSE(text.contains(QChar(0x2026)) || text.contains("...")) << text.toStdString();
  }
  // Both value axes show distinct labels with the decimals their steps need.
  for (QValueAxis* axis : {qobject_cast<QValueAxis*>(Pane().Chart()->axes(Qt::Vertical)[0]),
                           qobject_cast<QValueAxis*>(Pane().Chart()->axes(Qt::Vertical)[1])}) {
    ASSERT_NE(axis, nullptr);
    EXPECT_GE(axis->tickCount(), 3);
    QStringList labels;
    for (int i = 0; i < axis->tickCount(); ++i) {
      const double value = axis->min() + i * (axis->max() - axis->min()) / (axis->tickCount() - 1);
      labels << QString::asprintf(axis->labelFormat().toLatin1().constData(), value);
    }
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size())
        << labels.join(", ").toStdString();
    for (const QString& label : labels) EXPECT_TRUE(texts.contains(label)) << label.toStdString();
  }

  // A longer interval in force: the two minutes are no absence.
  w.IntervalSpinEdit->setValue(60);
  Pane().Redraw();
  EXPECT_EQ(Pane().ValueRuns(0).size(), 1u);
}

TEST_F(TrendTest, WheelZoomsDraggingPansDoubleClickFollows) {
  NewTable();
  app::TMainForm& w = Window();
  for (int i = 0; i < 60; ++i) AppendReading(w.TargetDbf, i + 1, std::to_string(7 + i % 3), i);
  ShowPane();
  Settle();
  QWidget* viewport = Pane().View()->viewport();
  const QPoint middle = Pane().Chart()->plotArea().center().toPoint();
  const auto before = Pane().Shown();

  QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  EXPECT_FALSE(Pane().Time().Following());
  const auto zoomed = Pane().Shown();
  EXPECT_NEAR(zoomed.second - zoomed.first, (before.second - before.first) * 0.8, 1);

  // New rows no longer move a zoomed view.
  AppendReading(w.TargetDbf, 61, "8", 120);
  Settle();
  EXPECT_EQ(Pane().Shown(), zoomed);

  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, middle);
  QTest::mouseMove(viewport, middle + QPoint(40, 0));
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, middle + QPoint(40, 0));
  EXPECT_LT(Pane().Shown().first, zoomed.first);  // dragged right: earlier times come in
  EXPECT_DOUBLE_EQ(Pane().Shown().second - Pane().Shown().first, zoomed.second - zoomed.first);

  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, middle);
  EXPECT_TRUE(Pane().Time().Following());
  EXPECT_DOUBLE_EQ(Pane().Shown().second - Pane().Shown().first, 120000 * 1.02);

  // The temperature axis can be switched off.
  Pane().TemperatureAction()->trigger();
  EXPECT_FALSE(Pane().TemperatureShown());
  for (QAbstractAxis* axis : Pane().Chart()->axes(Qt::Vertical)) {
    if (axis->alignment() == Qt::AlignRight) {
      EXPECT_FALSE(axis->isVisible());
    }
  }
}

TEST_F(TrendTest, SaveImageWritesAPngNamedAfterTheTable) {
  const auto table = NewTable("night run.dbf");
  AppendReading(Window().TargetDbf, 1, "7.00", 0);
  ShowPane();
  Settle();
  const QString target = QString::fromStdString((dir_.Path() / "picture").string());
  saveAnswer_ = app::SaveChoice{target, 1};
  Pane().SaveImageAction()->trigger();
  ASSERT_EQ(saveRequests_.size(), 1u);
  EXPECT_EQ(saveRequests_[0].title, "Save image");
  EXPECT_EQ(saveRequests_[0].fileName, "night run.png");
  EXPECT_EQ(saveRequests_[0].folder, QString::fromStdString(table.parent_path().string()));
  const QImage image(target + ".png", "PNG");
  EXPECT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), Pane().View()->size() * Pane().View()->devicePixelRatio());
  EXPECT_TRUE(messages_.empty());

  // A folder that is not there: the user is told.
  saveAnswer_ = app::SaveChoice{target + "/missing/x.png", 1};
  Pane().SaveImageAction()->trigger();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith("Не удалось сохранить рисунок"));
}

TEST_F(TrendTest, AlarmsDialogReadsLimitsAndRefusesWhatIsNoNumber) {
  settings::AlarmSettings current;
  current.limits = {{"pH", 6.5, 7.5}, {"custom", std::nullopt, 1.0}};
  app::AlarmsDialog dialog(current, app::MeterUnits());
  EXPECT_EQ(dialog.windowTitle(), "Сигналы");
  QTableWidget* table = dialog.Limits();
  // The meter's units once each, then the stored unit the meter does not know.
  ASSERT_EQ(table->item(0, 0)->text(), "pH");
  EXPECT_EQ(table->item(0, 1)->text(), "6.5");
  EXPECT_EQ(table->item(0, 2)->text(), "7.5");
  EXPECT_EQ(table->item(table->rowCount() - 1, 0)->text(), "custom");
  EXPECT_EQ(dialog.NoDataIntervals()->value(), 3);

  table->item(1, 2)->setText("300,5");  // мВ
  table->item(0, 1)->setText("");
  dialog.NoDataIntervals()->setValue(0);
  settings::AlarmSettings read;
  QString problem;
  ASSERT_TRUE(dialog.Read(read, problem));
  settings::AlarmSettings expected;
  expected.limits = {{"pH", std::nullopt, 7.5},
                     {"\xD0\xBC\xD0\x92", std::nullopt, 300.5},
                     {"custom", std::nullopt, 1.0}};
  expected.noDataIntervals = 0;
  EXPECT_EQ(read, expected);

  table->item(0, 1)->setText("8");
  EXPECT_FALSE(dialog.Read(read, problem));
  EXPECT_EQ(problem, "Нижний предел для pH больше верхнего.");
  table->item(0, 1)->setText("6.5.");
  EXPECT_FALSE(dialog.Read(read, problem));
  EXPECT_EQ(problem, "Предел \"6.5.\" для pH не является числом.");
}

class AlarmWindowTest : public MeterTest {};

// Polls the simulated meter (pH about 7) with a high limit of 5, then lets the meter fall
// silent on a virtual clock.
TEST_F(AlarmWindowTest, PollingRaisesTheAlarmInTheStatusBar) {
  app::TMainForm& w = Window();
  VirtualClock clock;
  w.UseAlarmClock(clock);
  std::vector<QString> notices;
  w.NotifyAlarm = [&](const QString& text) { notices.push_back(text); };
  std::vector<std::string> units;
  w.EditAlarms = [&](QWidget*, const settings::AlarmSettings& current,
                     const std::vector<std::string>& offered) {
    units = offered;
    settings::AlarmSettings s = current;
    s.limits = {{"pH", std::nullopt, 5.0}};
    s.noDataIntervals = 2;
    return std::optional(s);
  };
  w.MIAlarms->trigger();
  EXPECT_EQ(units, app::MeterUnits());
  EXPECT_EQ(settings::LoadAlarmSettings(dir_.Path() / "INI.ini").Find("pH")->high, 5.0);
  QLabel* label = w.StatusBar1->findChild<QLabel*>("AlarmLabel");
  ASSERT_NE(label, nullptr);
  // What a screen reader gets: the name "Alarm" and, as its description, the alarm's text.
  const auto spoken = [label] {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
    return a == nullptr ? QStringList() : QStringList{a->text(QAccessible::Name),
                                                      a->text(QAccessible::Description)};
  };
  EXPECT_EQ(label->text(), "");
  EXPECT_EQ(spoken(), (QStringList{"Alarm", ""}));

  // Real ticks would come only after an hour: the test gives them.
  w.IntervalSpinEdit->setValue(3600);
  w.StartButton->click();
  w.AlarmTimerTick();
  ASSERT_TRUE(WaitUntil([&] { return device::CurrentTask()->IsSuspended(); }));
  w.Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return !label->text().isEmpty(); }));
  const QRegularExpression reading(R"(^pH \d+[.,]\d\d > 5[.,]00$)");
  EXPECT_TRUE(reading.match(label->text()).hasMatch()) << label->text().toStdString();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], label->text());
  EXPECT_EQ(spoken(), (QStringList{"Alarm", label->text()}));
  // The row is marked in the grid.
  EXPECT_TRUE(w.IonRxDBGrid->model()->index(0, 3).data(Qt::BackgroundRole).isValid());

  clock.Advance(2 * 3600 * 1000 + 600);
  w.AlarmTimerTick();
  EXPECT_EQ(label->text(), "No data 7200 s");
  EXPECT_EQ(notices.size(), 2u);
  clock.Advance(1000);
  w.AlarmTimerTick();
  EXPECT_EQ(label->text(), "No data 7201 s");
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(spoken(), (QStringList{"Alarm", "No data 7201 s"}));

  // Stopping ends "no data"; the reading stays out of range.
  w.StopButton->click();
  w.AlarmTimerTick();
  EXPECT_TRUE(reading.match(label->text()).hasMatch()) << label->text().toStdString();
  ASSERT_TRUE(WaitForTasksToEnd());
}

}  // namespace
}  // namespace ionlog::test
