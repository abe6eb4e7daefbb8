// The questions before rows or the meter's notebook go, the operator and the sample, and strict
// mode, in the real window with a simulated meter.

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <fstream>

#include "app/close_up_combo_box.h"
#include "app/identity_dialog.h"
#include "app/measurement_model.h"
#include "audit/sha256.h"
#include "audit/trail.h"
#include "device/protocol/command_codes.h"
#include "device/task/current_task.h"
#include "settings/alarm_settings.h"
#include "settings/audit_settings.h"
#include "settings/ini_file.h"
#include "sim/meter_state.h"
#include "tests/app/meter_fixture.h"

namespace ionlog::test {
namespace {

using AuditWindowTest = MeterTest;

// Reads the NOTE field of each record by moving the table's cursor from record 1 up to
// RecordCount(), so records are numbered from 1, an empty table gives an empty vector, and the
// cursor is left on the last record.
std::vector<std::string> Notes(table::MeasurementTable& t) {
  std::vector<std::string> notes;
  for (std::uint32_t r = 1; r <= t.RecordCount(); ++r) {
    t.MoveTo(r);
    notes.push_back(t.FieldByName("NOTE").AsText());
  }
  return notes;
}

TEST_F(AuditWindowTest, ClearingTheTableAsksWithCountAndNameAndNoKeepsTheRows) {
  app::TMainForm& w = Window();
  // An empty table: nothing to clear, nothing asked.
  w.ClearGridButton->click();
  EXPECT_TRUE(clearTableQuestions_.empty());

  // Three rows give the clear something to ask about; the question names the row count and the
  // table file, giving "3 test.dbf".
  for (int n = 1; n <= 3; ++n) AppendRow(w.TargetDbf, n, "7.0" + std::to_string(n));
  // Answering no must leave all three rows in place.
  confirmClearTable_ = false;
  w.ClearGridButton->click();
  EXPECT_EQ(clearTableQuestions_, std::vector<QString>{"3 test.dbf"});
  EXPECT_EQ(w.TargetDbf.RecordCount(), 3u);

  confirmClearTable_ = true;
  // The second click asks again, so two questions are recorded, and this time the yes answer
  // empties the table.
  w.ClearGridButton->click();
  EXPECT_EQ(clearTableQuestions_.size(), 2u);
  EXPECT_EQ(w.TargetDbf.RecordCount(), 0u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(AuditWindowTest, NotebookClearCancelledSendsNothing) {
  app::TMainForm& w = Window();
  const auto notebook = Meter().State().notebook;
  // With Cancel the question is still asked once, but no task starts, no command code reaches the
  // meter and its notebook is unchanged.
  notebookClearChoice_ = app::NotebookClearChoice::kCancel;
  w.ClearNoteButton->click();
  EXPECT_EQ(notebookClearQuestions_, 1);
  EXPECT_EQ(device::LiveTaskCount(), 0);
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(Meter().State().notebook, notebook);
}

TEST_F(AuditWindowTest, DownloadThenClearRefusesAfterADamagedRecord) {
  app::TMainForm& w = Window();
  const auto notebook = Meter().State().notebook;
  ASSERT_GE(notebook.size(), 3u);
  sim::Faults faults;
  // The simulated meter damages entry 2, so the download stores every other record and reports one
  // skipped.
  faults.bad_inner_entries = {2};
  Meter().SetFaults(faults);
  notebookClearChoice_ = app::NotebookClearChoice::kDownloadThenClear;
  w.ClearNoteButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  ASSERT_TRUE(WaitUntil([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_, std::vector<QString>{"Блокнот не очищен."});
  EXPECT_EQ(details_, std::vector<QString>{"Повреждённых записей пропущено: 1."});
  // The good records are stored, the meter keeps all of them.
  EXPECT_EQ(w.TargetDbf.RecordCount(), notebook.size() - 1);
  EXPECT_EQ(Meter().State().notebook, notebook);
  // Because a record was skipped, the clear command is never sent and the meter keeps its whole
  // notebook.
  for (int code : Codes()) EXPECT_NE(code, device::cmdClearNotebook);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(AuditWindowTest, StrictModeAsksAReasonAndWithoutOneChangesNothing) {
  app::TMainForm& w = Window();
  settings::AuditSettings strict = w.Audit();
  strict.strict = true;
  // operatorNamed is false, which is what later makes Start and the notebook download refuse to
  // begin.
  strict.operatorNamed = false;
  w.SetAuditSettings(strict);
  AppendRow(w.TargetDbf, 1, "7.01", "before");
  QAbstractItemModel* model = w.IonRxDBGrid->model();
  // Column 10 of the grid edits the NOTE field, as the Notes checks below confirm.
  const QModelIndex note = model->index(0, 10);
  ASSERT_TRUE(model->flags(note) & Qt::ItemIsEditable);

  // Cancelled, then answered with blanks: both refuse the edit.
  reasonAnswer_.reset();
  EXPECT_FALSE(model->setData(note, "after", Qt::EditRole));
  reasonAnswer_ = "   ";
  EXPECT_FALSE(model->setData(note, "after", Qt::EditRole));
  EXPECT_EQ(Notes(w.TargetDbf), std::vector<std::string>{"before"});
  EXPECT_EQ(messages_, std::vector<QString>{"Без причины изменение не вносится."});
  reasonAnswer_ = "typo";
  EXPECT_TRUE(model->setData(note, "after", Qt::EditRole));
  EXPECT_EQ(Notes(w.TargetDbf), std::vector<std::string>{"after"});
  // One reason question per setData attempt, refused ones included: two refused and one accepted
  // make three.
  EXPECT_EQ(reasonQuestions_.size(), 3u);
  EXPECT_EQ(reasonQuestions_[0], "Изменение примечания записи 1");

  // A delete and a clear without a reason leave the row.
  reasonAnswer_.reset();
  w.IonRxDBGrid->setCurrentIndex(model->index(0, 0));
  w.GridDeleteRow();
  w.ClearGridButton->click();
  EXPECT_EQ(w.TargetDbf.RecordCount(), 1u);
  // The delete and the clear each asked for a reason and were refused, adding two questions to the
  // earlier three.
  EXPECT_EQ(reasonQuestions_.size(), 5u);

  // No operator named: neither polling nor a download starts.
  messages_.clear();
  w.StartButton->click();
  w.GetNoteButton->click();
  EXPECT_EQ(device::LiveTaskCount(), 0);
  // Each refused start shows its own message, so the two clicks give two.
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_TRUE(Codes().empty());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(AuditWindowTest, SampleIsTheNoteOfPolledRowsWhileSet) {
  app::TMainForm& w = Window();
  // EditIdentity is replaced so no dialog opens; the name comes back with extra spaces and a tab,
  // which the window trims and collapses to "Иванова А.".
  w.EditIdentity = [](QWidget*, const app::Identity& current) -> std::optional<app::Identity> {
    EXPECT_EQ(current.sample, "");
    return app::Identity{"  Иванова\tА.  ", "Проба 7"};
  };
  w.MIOperator->trigger();
  EXPECT_EQ(w.Sample(), "Проба 7");
  EXPECT_EQ(w.Audit().operatorName, "Иванова А.");
  EXPECT_EQ(w.AuditLabel->text(), "Operator: Иванова А.  Sample: Проба 7");
  // Kept for the next start; [Main] is not touched.
  const settings::IniFile ini = settings::IniFile::Load(dir_.Path() / "INI.ini");
  EXPECT_EQ(ini.Read("Audit", "Operator"), "Иванова А.");
  EXPECT_EQ(ini.Read("Audit", "Strict"), "0");
  EXPECT_TRUE(ini.Keys("Main").empty());

  // Waits until the current task is suspended, fires the poll timer by hand, then waits for
  // exactly one new record.
  auto pollOnce = [&] {
    const std::size_t before = w.TargetDbf.RecordCount();
    ASSERT_TRUE(WaitUntil([&] { return device::CurrentTask()->IsSuspended(); }));
    w.Timer1Timer();
    ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == before + 1; }));
  };
  w.StartButton->click();
  pollOnce();
  // Clearing the sample between polls leaves the second row's note empty.
  w.SetSample("");
  pollOnce();
  w.StopButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  EXPECT_EQ(Notes(w.TargetDbf), (std::vector<std::string>{"Проба 7", ""}));
  EXPECT_TRUE(errors_.empty());
}

// The lines of a trail file, and a check that each names the hash of the one before.
std::vector<std::string> ChainedLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  // The first line must name a prev of 64 '0' characters, the width of a hex SHA-256.
  std::string prev(64, '0');
  for (std::string line; std::getline(in, line);) {
    // The check looks for the exact "prev":"<hash>" text, so the field must be written with no
    // spaces around the colon.
    EXPECT_NE(line.find("\"prev\":\"" + prev + "\""), std::string::npos) << line;
    // getline strips the newline, so each hash covers the line without it; binary mode keeps any
    // '\r' in the hashed text.
    prev = audit::Sha256Hex(line);
    lines.push_back(line);
  }
  return lines;
}

TEST_F(AuditWindowTest, EveryChangeIsInTheTrailWithWhoAndWhy) {
  app::TMainForm& w = Window();
  w.EditIdentity = [](QWidget*, const app::Identity&) -> std::optional<app::Identity> {
    return app::Identity{"Петров", "S1"};
  };
  w.MIOperator->trigger();
  settings::AuditSettings strict = w.Audit();
  strict.strict = true;
  w.SetAuditSettings(strict);

  w.StartButton->click();
  ASSERT_TRUE(WaitUntil([&] { return device::CurrentTask()->IsSuspended(); }));
  w.Timer1Timer();
  ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == 1; }));
  w.StopButton->click();
  ASSERT_TRUE(WaitForTasksToEnd());
  std::string polled;
  // The raw bytes of record 1 are kept so the row event's sha256 field can be compared with them.
  w.TargetDbf.File().ReadRecord(1, polled);

  reasonAnswer_ = "typo";
  QAbstractItemModel* model = w.IonRxDBGrid->model();
  ASSERT_TRUE(model->setData(model->index(0, 10), "fixed", Qt::EditRole));
  reasonAnswer_ = "wrong sample";
  w.IonRxDBGrid->setCurrentIndex(model->index(0, 0));
  w.GridDeleteRow();
  AppendRow(w.TargetDbf, 2, "7.02", "a");
  AppendRow(w.TargetDbf, 3, "7.03", "b");
  reasonAnswer_ = "new series";
  w.ClearGridButton->click();
  ASSERT_EQ(w.TargetDbf.RecordCount(), 0u);
  settings::AlarmSettings limits;
  limits.limits = {{"pH", 5.0, std::nullopt}};
  w.EditAlarms = [&](QWidget*, const settings::AlarmSettings&, const std::vector<std::string>&) {
    return std::optional(limits);
  };
  w.MIAlarms->trigger();
  w.MIAlarms->trigger();  // the same limits again: nothing changed, nothing recorded
  ASSERT_TRUE(errors_.empty());

  audit::Trail trail(w.TargetDbf.Path());
  std::vector<std::string> kinds;
  for (const audit::Event& e : trail.Events()) {
    kinds.push_back(e.kind);
    // The table was made before the operator was named.
    if (e.kind != "trail" && e.kind != "table_made") {
      EXPECT_EQ(e.Text("operator"), "Петров") << e.kind;
    }
  }
  // The serial event (the meter says its number as polling starts) comes before the row.
  kinds.erase(std::remove(kinds.begin(), kinds.end(), "serial"), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"trail", "table_made", "operator", "sample", "row",
                                             "note_edited", "row_deleted", "cleared",
                                             "alarm_limits"}));
  // Returns the first event of the given kind, or a default Event when the trail has none.
  const auto find = [&](const std::string& kind) {
    for (const audit::Event& e : trail.Events()) {
      if (e.kind == kind) return e;
    }
    return audit::Event{};
  };
  const audit::Event row = find("row");
  EXPECT_EQ(row.Integer("n"), 1);
  EXPECT_EQ(row.Text("sha256"), audit::Sha256Hex(polled));
  // The polled row did not come from the notebook, so its entry field is null.
  EXPECT_TRUE(row.IsNull("entry"));
  const audit::Event edit = find("note_edited");
  EXPECT_EQ(edit.Text("old"), "S1");
  EXPECT_EQ(edit.Text("new"), "fixed");
  EXPECT_EQ(edit.Text("reason"), "typo");
  const audit::Event deleted = find("row_deleted");
  EXPECT_EQ(deleted.Integer("n"), 1);
  EXPECT_EQ(deleted.Text("reason"), "wrong sample");
  // The deleted row is stored as it was after the edit, so its NOTE reads "fixed".
  EXPECT_NE(deleted.fields.at("row").find("\"NOTE\":\"fixed\""), std::string::npos);
  const audit::Event cleared = find("cleared");
  EXPECT_EQ(cleared.Text("reason"), "new series");
  EXPECT_NE(cleared.fields.at("rows").find("\"NOTE\":\"a\""), std::string::npos);
  EXPECT_NE(cleared.fields.at("rows").find("\"NOTE\":\"b\""), std::string::npos);
  const audit::Event alarms = find("alarm_limits");
  EXPECT_EQ(alarms.fields.at("new"),
            R"({"units":[{"unit":"pH","low":5,"high":null}],"no_data_intervals":3})");
  // Each event is one line of the trail file, so the line count must equal the event count, and
  // every line must pass the chain check.
  EXPECT_EQ(ChainedLines(audit::Trail::PathFor(w.TargetDbf.Path())).size(), trail.Events().size());
}

// With no INI file, the operator falls back to the login name and counts as not named; writing
// Audit/Operator and Strict=1 turns both flags on.
TEST(AuditSettingsTest, OperatorDefaultsToTheLoginNameAndStrictIsOff) {
  TempDir dir;
  const std::filesystem::path file = dir.Path() / "INI.ini";
  settings::AuditSettings defaults = settings::LoadAuditSettings(file);
  EXPECT_EQ(defaults.operatorName, settings::LoginName());
  EXPECT_FALSE(defaults.operatorNamed);
  EXPECT_FALSE(defaults.strict);
  EXPECT_FALSE(settings::LoginName().empty());

  settings::IniFile ini;
  ini.Write("Audit", "Operator", "lab2");
  ini.Write("Audit", "Strict", "1");
  ini.Save(file);
  const settings::AuditSettings stored = settings::LoadAuditSettings(file);
  EXPECT_EQ(stored.operatorName, "lab2");
  EXPECT_TRUE(stored.operatorNamed);
  EXPECT_TRUE(stored.strict);
}

// A meter with a full notebook, sending at full speed so that 512 records take seconds.
class FullNotebookTest : public WindowTest {
 protected:
  // GeneratedNotebook(512) fills the meter's notebook, the port it publishes is found after a
  // refresh of the port list, and that port is selected in the combo box.
  FullNotebookTest() {
    sim::MeterOptions options;
    options.syn_interval = std::chrono::milliseconds(250);
    options.state.notebook = sim::GeneratedNotebook(512);
    meter_ = std::make_unique<sim::SimulatedMeter>(options);
    const QString port = QString::fromStdString(meter_->Publish());
    NewTable();
    Window().MIRefreshPClick();
    Window().PortComboBox->setCurrentIndex(Window().PortComboBox->findText(port));
  }
  // The window is destroyed before the meter it talks to.
  ~FullNotebookTest() override {
    window_.reset();
    meter_.reset();
  }
  std::unique_ptr<sim::SimulatedMeter> meter_;
};

TEST_F(FullNotebookTest, DownloadThenClearStoresEveryEntryBeforeTheMeterIsCleared) {
  app::TMainForm& w = Window();
  notebookClearChoice_ = app::NotebookClearChoice::kDownloadThenClear;
  w.ClearNoteButton->click();
  // The 60-second limit leaves room for 512 records, which take seconds to arrive.
  ASSERT_TRUE(WaitUntil([&] { return !messages_.empty(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitUntil([] { return device::LiveTaskCount() == 0; }));
  EXPECT_EQ(messages_, std::vector<QString>{"Блокнот очищен."});
  EXPECT_EQ(details_, std::vector<QString>{
                          "Считано записей: 512; сохранено: 512; уже были в таблице: 0."});
  EXPECT_EQ(w.TargetDbf.RecordCount(), 512u);
  EXPECT_TRUE(meter_->State().notebook.empty());
  // The clear came once, after the download had acknowledged every record.
  std::vector<int> codes;
  for (const sim::ReceivedCommand& c : meter_->ReceivedCommands()) codes.push_back(c.code);
  // The meter received exactly two commands: one notebook read, then one clear.
  EXPECT_EQ(codes, (std::vector<int>{device::cmdReadNotebook, device::cmdClearNotebook}));
  // Every one of the 512 records was acknowledged before the clear was sent.
  EXPECT_EQ(meter_->AcksReceived(), 512);
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace ionlog::test
