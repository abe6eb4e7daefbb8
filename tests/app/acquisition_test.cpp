/*
 * Drives the main window against a simulated meter and checks acquisition from start to end. It
 * covers polling by hand-fired timer ticks, notebook downloads with their status and warning,
 * clearing the notebook and repeated stop commands. It also covers the default table, failures to
 * create a table or open a port, and reconnection after the meter goes away. Each test uses the
 * MeterTest fixture's window and meter, along with the recorded errors, messages, quit requests
 * and received command codes. Each test waits for the device tasks to end before checking what was
 * stored.
 */
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <set>

#include "app/clickable_panel.h"
#include "app/close_up_combo_box.h"
#include "app/error_dialog.h"
#include "device/protocol/command_codes.h"
#include "device/task/current_task.h"
#include "table/measurement_table.h"
#include "tests/app/meter_fixture.h"
#include "tests/support/rows_ahead.h"

namespace ionlog::test {
namespace {

using AcquisitionTest = MeterTest;

// Enabled states of the controls a task locks, in TaskStarting's order.
std::vector<bool> LockableStates(app::TMainForm& w) {
  // Eleven states, matching the size of kAllEnabled and kAllLocked; tests compare the whole
  // vector, so one control out of step fails.
  return {w.StartButton->isEnabled(),
          w.DevModeButton->isEnabled(),
          w.GetNoteButton->isEnabled(),
          w.ClearNoteButton->isEnabled(),
          w.MFile->menuAction()->isEnabled(),
          w.MPorts->menuAction()->isEnabled(),
          w.MMode->isEnabled(),
          w.ClearGridButton->isEnabled(),
          w.SaveGridButton->isEnabled(),
          w.CopyGridButton->isEnabled(),
          w.PortComboBox->isEnabled()};
}

const std::vector<bool> kAllEnabled(11, true);
const std::vector<bool> kAllLocked(11, false);

TEST_F(AcquisitionTest, PollingAddsOneRowPerTickUntilStop) {
  app::TMainForm& w = Window();
  // Start locks the controls, starts Timer1 and leaves the poll task suspended until a tick lets
  // it run.
  w.StartButton->click();
  ASSERT_TRUE(errors_.empty());
  EXPECT_EQ(LockableStates(w), kAllLocked);
  EXPECT_TRUE(w.StopButton->isEnabled());
  EXPECT_TRUE(w.IntervalSpinEdit->isEnabled());
  EXPECT_TRUE(w.Timer1->isActive());
  device::TIonRSThread* task = device::CurrentTask();
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->IsSuspended());

  // Ticks are driven by hand: each one lets the task make one poll.
  for (int rows = 1; rows <= 2; ++rows) {
    // A tick is sent only once the task is suspended again, so each tick gives exactly one poll
    // and one row: counts 1, then 2.
    ASSERT_TRUE(WaitUntil([&] { return device::CurrentTask()->IsSuspended(); }));
    w.Timer1Timer();
    ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == std::uint32_t(rows); }));
  }
  // The grid shows each row as it arrives, although the task keeps its updates paused.
  ASSERT_TRUE(WaitUntil([&] { return w.IonRxDBGrid->model()->rowCount() == 2; }));
  EXPECT_EQ(w.IonRxDBGrid->model()->index(1, 0).data().toString(), "2");
  EXPECT_EQ(w.StatusPanels[2]->text(), "2 records");

  // Stop must end the task, close the serial port and give every control back; the codes then hold
  // exactly two polls, one per tick.
  w.StopButton->click();
  EXPECT_FALSE(w.Timer1->isActive());
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_EQ(LockableStates(w), kAllEnabled);
  EXPECT_FALSE(device::SerialPortOpen());
  EXPECT_EQ(device::CurrentTask(), nullptr);
  EXPECT_FALSE(w.TargetDbf.ControlsDisabled());
  const std::vector<int> codes = Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), device::cmdPoll), 2);
  EXPECT_GE(std::count(codes.begin(), codes.end(), device::cmdStop), 1);
  // The grid stands on the last row.
  EXPECT_EQ(w.TargetDbf.RecNo(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return w.IonRxDBGrid->currentIndex().row() == 1; }));
}

TEST_F(AcquisitionTest, NotebookDownloadStoresEveryEntryOnce) {
  app::TMainForm& w = Window();
  // The count comes from the simulator's own notebook, so the test follows whatever it holds.
  const std::size_t entries = Meter().State().notebook.size();
  ASSERT_GT(entries, 0u);
  w.GetNoteButton->click();
  ASSERT_TRUE(errors_.empty());
  EXPECT_FALSE(w.NotebookProgress->isHidden());
  ASSERT_TRUE(WaitForTasksToEnd());
  // The meter sends nothing after its last entry: the download ends with the warning.
  EXPECT_EQ(messages_, std::vector<QString>{"Возможно не все данные считаны!"});
  // Each entry becomes one row; the first is checked by its NOTE text.
  ASSERT_EQ(w.TargetDbf.RecordCount(), entries);
  w.TargetDbf.First();
  EXPECT_EQ(w.TargetDbf.FieldByName("NOTE").AsText(), "Блокнот 001");
  EXPECT_EQ(w.IonRxDBGrid->model()->rowCount(), static_cast<int>(entries));
  EXPECT_TRUE(w.NotebookProgress->isHidden());
  EXPECT_EQ(LockableStates(w), kAllEnabled);

  // The same notebook again adds nothing.
  w.GetNoteButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  // The second download finds each entry already stored and adds no row and no error.
  EXPECT_EQ(w.TargetDbf.RecordCount(), entries);
  EXPECT_TRUE(errors_.empty());
}

// After every download the status bar says what came of it; the warning, when due, comes
// once the grid shows the stored rows.
TEST_F(AcquisitionTest, DownloadEndsWithItsCountsAndTheWarningOverTheStoredRows) {
  // A notebook size, how many leading entries were downloaded earlier, which entries arrive
  // damaged, the expected panel text and whether the warning is due.
  struct Case {
    const char* name;
    int entries;
    int storedBefore;  // the notebook's first entries, downloaded before
    std::set<int> damaged;
    const char* panel;
    bool warning;
  };
  // Example "two stored before": 5 read, the first 2 already in the table are present, the other 3
  // stored. For "one damaged", entry 3 is dropped, giving 4 stored. Only the 512-entry case
  // expects no warning.
  const Case cases[] = {
      {"empty notebook", 0, 0, {}, "Notebook: 0 read, 0 stored, 0 present, 0 damaged", true},
      {"five entries", 5, 0, {}, "Notebook: 5 read, 5 stored, 0 present, 0 damaged", true},
      {"two stored before", 5, 2, {}, "Notebook: 5 read, 3 stored, 2 present, 0 damaged", true},
      {"one damaged", 5, 0, {3}, "Notebook: 5 read, 4 stored, 0 present, 1 damaged", true},
      {"full notebook", 512, 0, {}, "Notebook: 512 read, 512 stored, 0 present, 0 damaged",
       false},
  };
  app::TMainForm& w = Window();
  EXPECT_TRUE(w.NotebookPanel->isHidden());
  // What the window shows while the warning is up.
  int gridRowsAtWarning = -1;
  bool updatesSuspendedAtWarning = true;
  QString panelAtWarning;
  const auto record = w.UiPrompts().message;
  // The message prompt is wrapped to capture the grid rows, the update suspension and the panel
  // text at the moment the warning appears, then passes on to the fixture's recorder.
  w.UiPrompts().message = [&](QWidget* parent, const QString& text) {
    gridRowsAtWarning = w.IonRxDBGrid->model()->rowCount();
    updatesSuspendedAtWarning = w.TargetDbf.ControlsDisabled();
    panelAtWarning = w.NotebookPanel->text();
    record(parent, text);
  };
  int tableNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table per case keeps rows of earlier cases from counting as present.
    NewTable("case" + std::to_string(++tableNumber) + ".dbf");
    sim::MeterState state = Meter().State();
    const std::vector<sim::NotebookEntry> notebook = sim::GeneratedNotebook(c.entries);
    // Entries stored before are made by downloading only the leading entries first, then giving
    // the meter the whole notebook.
    if (c.storedBefore > 0) {
      state.notebook.assign(notebook.begin(), notebook.begin() + c.storedBefore);
      Meter().SetState(state);
      w.GetNoteButton->click();
      ASSERT_TRUE(WaitForTasksToEnd());
    }
    state.notebook = notebook;
    Meter().SetState(state);
    sim::Faults faults;
    faults.bad_inner_entries = c.damaged;
    Meter().SetFaults(faults);
    // Cleared after the preliminary download, so its warning is not counted against this case.
    messages_.clear();
    gridRowsAtWarning = -1;
    w.GetNoteButton->click();
    // The long timeout allows for the 512-entry case.
    ASSERT_TRUE(
        WaitUntil([] { return device::LiveTaskCount() == 0; }, std::chrono::seconds(120)));
    EXPECT_EQ(w.NotebookPanel->text(), c.panel);
    EXPECT_FALSE(w.NotebookPanel->isHidden());
    // Damaged entries are never stored; present ones are already rows, so the table holds entries
    // minus damaged.
    const int rows = c.entries - static_cast<int>(c.damaged.size());
    EXPECT_EQ(static_cast<int>(w.TargetDbf.RecordCount()), rows);
    if (c.warning) {
      EXPECT_EQ(messages_, std::vector<QString>{"Возможно не все данные считаны!"});
      // At the warning the grid must already show every row, updates must be resumed and the panel
      // must hold its final text.
      EXPECT_EQ(gridRowsAtWarning, rows);
      EXPECT_FALSE(updatesSuspendedAtWarning);
      EXPECT_EQ(panelAtWarning, c.panel);
    } else {
      EXPECT_TRUE(messages_.empty());
    }
  }
}

TEST_F(AcquisitionTest, ClearingTheNotebookBlanksTheStatus) {
  app::TMainForm& w = Window();
  // A status set beforehand shows that clearing blanks panel 1 to a single space.
  w.ShowStatus("no ack.");
  w.ClearNoteButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_EQ(w.StatusPanels[1]->text(), " ");
  EXPECT_TRUE(Meter().State().notebook.empty());
  EXPECT_EQ(LockableStates(w), kAllEnabled);
}

TEST_F(AcquisitionTest, TopPanelClickSendsStopUntilStopIsPressed) {
  app::TMainForm& w = Window();
  // The panel click starts a task that keeps sending stop; waiting for two received commands shows
  // it repeats before Stop ends it.
  w.Panel1Click();
  EXPECT_EQ(LockableStates(w), kAllLocked);
  ASSERT_TRUE(WaitUntil([&] { return Meter().ReceivedCommands().size() >= 2; }));
  w.StopButtonClick();
  ASSERT_TRUE(WaitForTasksToEnd());
  // Every command the meter received was a stop.
  for (int code : Codes()) EXPECT_EQ(code, device::cmdStop);
  EXPECT_EQ(LockableStates(w), kAllEnabled);
}

TEST_F(AcquisitionTest, StartWithoutATableCreatesTheDefaultOne) {
  app::TMainForm& w = Window();
  // With no table open, Start makes the default table under the environment's executable folder,
  // named from the environment's clock.
  w.Tables().CloseTable();
  w.StartButton->click();
  ASSERT_TRUE(errors_.empty());
  const std::filesystem::path table =
      environment_.executableFolder / "Data 14 12 2011 13 05 09" / "DATA 1.DBF";
  EXPECT_EQ(w.TargetDbf.Path(), table);
  EXPECT_EQ(w.windowTitle().toStdString(), "Чтение данных - " + table.string());
  EXPECT_EQ(w.StatusPanels[2]->text(), "0 records");
  w.StopButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_EQ(w.TargetDbf.RecordCount(), 0u);
}

TEST_F(AcquisitionTest, ATableThatCannotBeCreatedStartsNothingAndLeavesTheButtonsUsable) {
  // A plain file takes the place of both folders, so create_directories fails and no default table
  // can be made.
  std::ofstream(dir_.Path() / "not-a-folder").put('x');
  environment_.executableFolder = environment_.documentsFolder = dir_.Path() / "not-a-folder";
  // The window is created again so it picks up the changed environment.
  CreateWindow(dir_.Path() / "INI.ini");
  app::TMainForm& w = Window();
  using Handler = void (app::TMainForm::*)();
  // Each of the three handlers needs a table; each must fail with one error, start no task and
  // leave every control usable.
  for (Handler handler : {&app::TMainForm::StartButtonClick, &app::TMainForm::GetNoteButtonClick,
                          &app::TMainForm::ClearNoteButtonClick}) {
    errors_.clear();
    app::Guarded([&] { (w.*handler)(); });
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(errors_[0].startsWith("Unable to open file ")) << errors_[0].toStdString();
    EXPECT_EQ(device::LiveTaskCount(), 0);
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_EQ(LockableStates(w), kAllEnabled);
  }
  // No command reached the meter in any of the three tries.
  EXPECT_TRUE(Codes().empty());
}

TEST_F(AcquisitionTest, APortThatCannotBeOpenedEndsTheProgramAndSaysWhy) {
  app::TMainForm& w = Window();
  // A port name with no device behind it makes opening fail, giving a message, its detail and one
  // quit request.
  w.PortComboBox->clear();
  w.PortComboBox->addItem("ionlog-absent");
  w.StartButton->click();
  EXPECT_EQ(messages_, std::vector<QString>{"Error 10.12"});
  EXPECT_EQ(details_, std::vector<QString>{"ionlog-absent: No such file or directory"});
  EXPECT_EQ(quitRequests_, 1);
  EXPECT_EQ(device::LiveTaskCount(), 0);
  EXPECT_FALSE(w.Timer1->isActive());
}

TEST_F(AcquisitionTest, TopPanelClickWhileATaskHoldsThePortDoesNothing) {
  app::TMainForm& w = Window();
  w.StartButton->click();
  device::TIonRSThread* poll = device::CurrentTask();
  ASSERT_NE(poll, nullptr);
  // A top panel click while polling holds the port is ignored: no message, no quit, the same task.
  w.Panel1->clicked();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(quitRequests_, 0);
  EXPECT_EQ(device::CurrentTask(), poll);
  // Nor does a task that fails to start take the running one's place.
  w.DevModeButtonClick();
  EXPECT_EQ(messages_, std::vector<QString>{"Error 10.12"});
  EXPECT_EQ(device::CurrentTask(), poll);

  // The first poll task still works: one tick gives one row and one poll.
  ASSERT_TRUE(WaitUntil([&] { return poll->IsSuspended(); }));
  w.Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == 1u; }));
  w.StopButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  const std::vector<int> codes = Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), device::cmdPoll), 1);
  EXPECT_GE(std::count(codes.begin(), codes.end(), device::cmdStop), 1);
}

TEST_F(AcquisitionTest, AnErrorThatEndsPollingIsShownOnceTheControlsAreBack) {
  app::TMainForm& w = Window();
  std::vector<bool> statesAtError;
  // The presenter records the control states when the error is shown, to prove they were already
  // enabled again.
  app::SetErrorPresenter([&](const QString& text) {
    errors_.push_back(text);
    statesAtError = LockableStates(w);
    return true;
  });
  w.StartButton->click();
  ASSERT_TRUE(WaitUntil([&] { return device::CurrentTask()->IsSuspended(); }));
  w.Tables().CloseTable();  // the rows have nowhere to go
  w.Timer1Timer();
  ASSERT_TRUE(WaitForTasksToEnd());
  ASSERT_TRUE(WaitUntil([&] { return !errors_.empty(); }));
  EXPECT_EQ(errors_.size(), 1u);
  // The error is the table's inactive-dataset message, since the tick's row arrives with no table
  // open.
  EXPECT_TRUE(errors_[0].startsWith(QString::fromStdString(
      std::string(table::kInactiveDatasetMessage))))
      << errors_[0].toStdString();
  EXPECT_EQ(statesAtError, kAllEnabled);
  EXPECT_FALSE(w.Timer1->isActive());
}

TEST_F(AcquisitionTest, PollingReconnectsWhenTheMeterComesBackUnderItsName) {
  app::TMainForm& w = Window();
  const std::string name = Meter().PortName();
  const auto suspended = [] { return device::CurrentTask()->IsSuspended(); };
  w.StartButton->click();
  ASSERT_TRUE(WaitUntil(suspended));
  w.Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == 1u && suspended(); }));

  w.Timer1Timer();
  // Destroying the simulator removes its port during the poll the second tick started.
  meter_.reset();  // the meter goes away in the middle of a poll
  ASSERT_TRUE(WaitUntil([&] { return suspended(); }));
  EXPECT_EQ(w.StatusPanels[1]->text(), "No connection to the meter");
  EXPECT_FALSE(device::SerialPortOpen());

  w.Timer1Timer();  // nothing there yet under that name
  ASSERT_TRUE(WaitUntil(suspended));
  EXPECT_EQ(w.StatusPanels[1]->text(), "No connection to the meter");

  // A fresh simulator published under the old name lets the next tick reconnect.
  sim::MeterOptions options;
  options.syn_interval = std::chrono::milliseconds(250);
  options.require_handshake = true;
  options.pace_bytes = true;
  meter_ = std::make_unique<sim::SimulatedMeter>(options);
  meter_->Publish(name);
  w.Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == 2u && suspended(); }));
  EXPECT_EQ(w.StatusPanels[1]->text(), "");
  w.TargetDbf.Last();
  // The reading after reconnecting continues the numbering: N is 2.
  EXPECT_EQ(w.TargetDbf.FieldByName("N").AsInteger(), 2);

  w.StopButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(quitRequests_, 0);
  EXPECT_TRUE(errors_.empty());
  // The meter that came back is asked for its serial number first.
  EXPECT_EQ(Codes(), (std::vector<int>{device::cmdReadDeviceInfo, device::cmdPoll,
                                       device::cmdStop, device::cmdStop}));
}

TEST_F(AcquisitionTest, SilenceAfterARepeatedReadingShowsNoConnection) {
  app::TMainForm& w = Window();
  const std::string name = Meter().PortName();
  const auto suspended = [] { return device::CurrentTask()->IsSuspended(); };
  const auto status = [&] { return w.StatusPanels[1]->text(); };
  w.StartButton->click();
  ASSERT_TRUE(WaitUntil(suspended));
  w.Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == 1u && suspended(); }));
  w.StopButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  // The final count of 121 shows that this call adds 120 rows and that no later reading is stored.
  StoreFirstRowAhead(w.TargetDbf, 120);

  // Started afresh, the meter gives its first reading again: a reading already stored.
  sim::MeterOptions options;
  options.syn_interval = std::chrono::milliseconds(250);
  options.require_handshake = true;
  options.pace_bytes = true;
  meter_ = std::make_unique<sim::SimulatedMeter>(options);
  meter_->Publish(name);
  w.StartButton->click();
  ASSERT_TRUE(WaitUntil(suspended));
  w.Timer1Timer();
  // The restarted meter's first reading matches a stored row, so it is skipped and the status says
  // so.
  ASSERT_TRUE(WaitUntil([&] { return status() == "Repeated reading skipped" && suspended(); }));

  sim::Faults off;
  off.no_syn = true;  // switched off, its line still there
  meter_->SetFaults(off);
  // The first two silent ticks keep the skipped status; only the third shows no connection.
  w.Timer1Timer();
  w.Timer1Timer();
  EXPECT_EQ(status(), "Repeated reading skipped");
  w.Timer1Timer();
  EXPECT_EQ(status(), "No connection to the meter");

  w.StopButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_EQ(w.TargetDbf.RecordCount(), 121u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(AcquisitionTest, ClosingTheWindowWhilePollingStopsTheMeter) {
  app::TMainForm& w = Window();
  w.show();
  // The port is chosen only after the settings are restored, so the restore cannot overwrite it.
  ASSERT_TRUE(WaitUntil([&] { return w.IniPropStorage1.Restored(); }));
  w.PortComboBox->setCurrentIndex(w.PortComboBox->findText(port_));
  w.StartButton->click();
  ASSERT_TRUE(
      WaitUntil([&] { return device::CurrentTask() && device::CurrentTask()->IsSuspended(); }));
  // Closing must stop the task before it returns: no live task remains and a stop command was
  // sent.
  w.close();
  EXPECT_EQ(device::LiveTaskCount(), 0);
  const std::vector<int> codes = Codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), device::cmdStop), codes.end());
}

}  // namespace
}  // namespace ionlog::test
