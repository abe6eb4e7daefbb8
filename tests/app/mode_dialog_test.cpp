/*
 * Tests the meter's mode dialog against the simulated meter. DevModeButton opens the dialog
 * modally, so each scenario is queued through WhenDialogShows and runs inside the dialog's loop,
 * then rejects the dialog to let click() return. The tests check that the dialog shows the meter's
 * state, that each closed list sends one command and refills from the reply, that fast steps are
 * merged, and that an empty unit list sends nothing. They also check that once the tasks end, the
 * port is closed, the window is unlocked and each confirmed change is in the table's audit trail.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/close_up_combo_box.h"
#include "audit/trail.h"
#include "device/protocol/command_codes.h"
#include "device/task/current_task.h"
#include "tests/app/meter_fixture.h"

namespace ionlog::test {
namespace {

using ModeDialogTest = MeterTest;

// Runs scenario inside the dialog's modal loop once the dialog is up.
void WhenDialogShows(app::TModeForm& form, std::function<void()> scenario) {
  // The timer is parented to the form so it dies with it. Polling is needed because the click that
  // opens the dialog does not return until the dialog closes.
  auto* poll = new QTimer(&form);
  QObject::connect(poll, &QTimer::timeout, &form, [poll, &form, scenario] {
    // Early ticks can come before the dialog is up; they do nothing.
    if (!form.isVisible()) return;
    poll->stop();
    // deleteLater, because the timer is still inside its own timeout handler.
    poll->deleteLater();
    scenario();
    // Rejecting ends the modal loop, so the click in the test body returns.
    form.reject();
  });
  poll->start(20);
}

TEST_F(ModeDialogTest, ShowsTheMeterAndSendsEachChange) {
  sim::MeterState state = Meter().State();
  state.serial = 1234;
  state.unit = 1;
  state.channel = 2;
  state.mode_position = 0;
  Meter().SetState(state);
  app::TModeForm& form = ModeForm();
  bool ran = false;

  WhenDialogShows(form, [&] {
    ran = true;
    EXPECT_EQ(form.works_number_Label->text(), "Заводской номер прибора  - 1234");
    EXPECT_EQ(form.ModeComboBox->count(), static_cast<int>(state.modes.size()));
    EXPECT_EQ(form.ModeComboBox->currentIndex(), 0);
    EXPECT_EQ(form.ChanComboBox->currentText(), "2");
    ASSERT_EQ(form.UnitComboBox->count(), 2);  // the pH / mV group
    EXPECT_EQ(form.UnitComboBox->currentText(), "pH");
    // The main window is unlocked again by each change's own task, not by the reading task.
    EXPECT_FALSE(Window().StartButton->isEnabled());

    struct Change {
      app::CloseUpComboBox* list;
      int index;
      int command;
      int parameter;
    };
    const Change changes[] = {{form.ChanComboBox, 2, device::cmdSetChannel, 3},
                              {form.UnitComboBox, 1, device::cmdSetUnit, 2},
                              {form.ModeComboBox, 1, device::cmdSetMode, 1}};
    // The serial starts at the 1234 set above and rises by one for each change, so each wait can
    // match only the refill that follows its own change.
    std::uint16_t serial = 1234;
    for (const Change& change : changes) {
      // A new serial number on the meter shows that the dialog is refilled from its reply.
      sim::MeterState now = Meter().State();
      now.serial = ++serial;
      Meter().SetState(now);
      const std::size_t before = Meter().ReceivedCommands().size();
      change.list->setCurrentIndex(change.index);
      // setCurrentIndex alone only selects; closing the popup is what the dialog acts on.
      change.list->hidePopup();
      // One live task remaining while the dialog is open means the change's own task has finished.
      // The command code in the message tells which change timed out.
      ASSERT_TRUE(WaitUntil([&] {
        return form.works_number_Label->text().endsWith(QString::number(serial)) &&
               device::LiveTaskCount() == 1;
      })) << change.command;
      const auto received = Meter().ReceivedCommands();
      ASSERT_GT(received.size(), before);
      // The list index maps to the parameter: channel index 2 sends 3, unit index 1 sends 2, and
      // mode index 1 sends 1.
      EXPECT_EQ(received.back().code, change.command);
      EXPECT_EQ(received.back().parameter, change.parameter);
      EXPECT_EQ(change.list->currentIndex(), change.index);
    }
    EXPECT_EQ(Meter().State().channel, 3);
    EXPECT_EQ(Meter().State().unit, 2);
    EXPECT_EQ(Meter().State().mode_position, 1);
    EXPECT_TRUE(device::SerialPortOpen());
  });

  Window().DevModeButton->click();
  // The scenario has rejected the dialog; all tasks, including the reading task, are given up to
  // 20 s to end.
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(errors_.empty());
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(device::SerialPortOpen());
  EXPECT_TRUE(Window().StartButton->isEnabled());
  EXPECT_TRUE(Window().MFile->menuAction()->isEnabled());
  EXPECT_FALSE(Window().TargetDbf.ControlsDisabled());

  // Each change the meter confirmed is on record in the open table's trail.
  ASSERT_TRUE(Window().TargetDbf.IsOpen());
  // The trail is read from the table's own path.
  audit::Trail trail(Window().TargetDbf.Path());
  std::vector<std::string> changed;
  for (const audit::Event& e : trail.Events()) {
    if (e.kind != "meter_setting") continue;
    // value_or("?") keeps a missing field visible in the failure output.
    changed.push_back(e.Text("setting").value_or("?") + " " + e.Text("old").value_or("?") +
                      " -> " + e.Text("new").value_or("?"));
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"channel 2 -> 3", "unit pH -> \u043c\u0412",
                                                "mode  N   1      H\u207a ->  N   2      Eh"}));
}

TEST_F(ModeDialogTest, WheelAndKeysReachTheMeterAndFastStepsAreMerged) {
  app::TModeForm& form = ModeForm();
  const auto sent = [&](int command) {
    std::vector<int> parameters;
    for (const sim::ReceivedCommand& c : Meter().ReceivedCommands()) {
      if (c.code == command) parameters.push_back(c.parameter);
    }
    return parameters;
  };
  bool ran = false;
  WhenDialogShows(form, [&] {
    ran = true;
    ASSERT_EQ(form.UnitComboBox->currentText(), "pH");
    // A y delta of -120 is one notch down, one step in the unit list.
    QWheelEvent down(QPointF(5, 5), form.UnitComboBox->mapToGlobal(QPointF(5, 5)), QPoint(),
                     QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form.UnitComboBox, &down);
    ASSERT_TRUE(WaitUntil([&] {
      return Meter().State().unit == 2 && form.UnitComboBox->currentText() == "мВ" &&
             device::LiveTaskCount() == 1;
    }));
    // Exactly one set-unit command went out, with 2, for the single notch.
    EXPECT_EQ(sent(device::cmdSetUnit), std::vector<int>{2});

    // Four steps down the mode list in a row: the first goes at once, the last one after it.
    const int last = form.ModeComboBox->count() - 1;
    ASSERT_EQ(last, 4);
    // Four Down presses in quick succession, before the first command's task ends.
    for (int i = 0; i < last; ++i) QTest::keyClick(form.ModeComboBox, Qt::Key_Down);
    ASSERT_TRUE(WaitUntil([&] {
      return Meter().State().mode_position == last && device::LiveTaskCount() == 1 &&
             form.ModeComboBox->currentIndex() == last;
    }));
    // Only positions 1 and 4 reach the meter; positions 2 and 3 are merged away.
    EXPECT_EQ(sent(device::cmdSetMode), (std::vector<int>{1, last}));
  });
  Window().DevModeButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ModeDialogTest, AnEmptyUnitListSendsNothing) {
  app::TModeForm& form = ModeForm();
  form.ClearModesAndUnits();
  // The close-up handler is called directly with nothing selected: no task starts and the meter
  // receives nothing.
  form.UnitComboBoxCloseUp();
  EXPECT_EQ(device::LiveTaskCount(), 0);
  EXPECT_TRUE(Meter().ReceivedCommands().empty());
}

}  // namespace
}  // namespace ionlog::test
