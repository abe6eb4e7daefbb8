// Who works at the window and why things change: the operator and the sample, the questions
// before rows or the meter's notebook go, and the reasons strict mode asks for.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include "app/error_dialog.h"
#include "app/identity_dialog.h"
#include "app/main_form.h"
#include "app/measurement_model.h"
#include "app/window_hooks.h"
#include "device/protocol/command_codes.h"
#include "device/task/current_task.h"
#include "audit/row_events.h"
#include "audit/trail.h"
#include "table/path_text.h"

namespace ionlog::app {

// Must run after ConnectHandlers, because it sets callbacks on IonDatasource. The model gets two
// hooks: ApproveEdit returns the reason from Reason, or nothing when the question is refused, and
// Edited writes the old and new note to the trail through pipeline_.
void TMainForm::BuildAudit() {
  audit_ = settings::LoadAuditSettings(IniPropStorage1.File());
  MIOperator = new QAction(tr("O&perator and sample..."), MFile);
  MIOperator->setObjectName("MIOperator");
  // Before the separator that precedes Quit.
  const QList<QAction*> items = MFile->actions();
  // items[size - 2] is the entry just before the last one. With fewer than two items, insertAction
  // receives nullptr and appends the action at the end.
  MFile->insertAction(items.size() >= 2 ? items[items.size() - 2] : nullptr, MIOperator);

  AuditLabel = new QLabel(StatusBar1);
  AuditLabel->setObjectName("AuditLabel");
  AuditLabel->setMinimumWidth(160);
  AuditLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  StatusBar1->addWidget(AuditLabel);
  ShowIdentity();

  // Kept in a public std::function so it can be replaced. This default shows the modal dialog and
  // returns nothing when the dialog is not accepted.
  EditIdentity = [](QWidget* parent, const Identity& current) -> std::optional<Identity> {
    IdentityDialog dialog(current, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Result();
  };
  connect(MIOperator, &QAction::triggered, this, [this] { Guarded([this] { MIOperatorClick(); }); });
  IonDatasource->ApproveEdit = [this](int row) -> std::optional<std::string> {
    return Reason(tr("Изменение примечания записи %1").arg(row + 1));
  };
  IonDatasource->Edited = [this](int row, const std::string& before, const std::string& after,
                                 const std::string& reason) {
    std::string record;
    // The model's rows start at 0 and the file's records at 1, so grid row 0 is record 1, and the
    // text shown to the user uses row + 1 as well.
    TargetDbf.File().ReadRecord(static_cast<std::uint32_t>(row + 1), record);
    pipeline_->Record("note_edited", audit::RowMembers(TargetDbf.File(), record, RowN(record)) +
                                         ",\"field\":\"NOTE\",\"old\":" + audit::JsonString(before) +
                                         ",\"new\":" + audit::JsonString(after) +
                                         ",\"reason\":" + audit::JsonString(reason));
  };
  // Every path that changes audit_ also passes the operator to audit::SetOperator, as here.
  audit::SetOperator(audit_.operatorName);
}

// Gives 0 when the table has no N field or FieldInteger returns no value for it.
std::int64_t TMainForm::RowN(const std::string& record) const {
  const int n = TargetDbf.File().FieldIndex("N");
  if (n < 0) return 0;
  return table::FieldInteger(record, TargetDbf.File().Fields()[static_cast<std::size_t>(n)])
      .value_or(0);
}

// Events are written only while a table is open; without one they are dropped.
void TMainForm::RecordEvent(std::string_view kind, const std::string& members) {
  if (TargetDbf.IsOpen()) pipeline_->Record(kind, members);
}

void TMainForm::ShowIdentity() {
  QString text = tr("Operator: %1").arg(QString::fromStdString(audit_.operatorName));
  if (!sample_.empty()) text += "  " + tr("Sample: %1").arg(QString::fromStdString(sample_));
  AuditLabel->setText(text);
  AuditLabel->setToolTip(text);
}

// Works on a copy of audit_. The cleaned operator is saved to the settings file only when it
// changed, and the old and new names are compared for the trail. Cancelling the dialog leaves
// everything as it was.
void TMainForm::MIOperatorClick() {
  const std::optional<Identity> chosen =
      EditIdentity(this, {QString::fromStdString(audit_.operatorName), QString::fromStdString(sample_)});
  if (!chosen) return;
  settings::AuditSettings next = audit_;
  next.operatorName = settings::CleanName(chosen->operatorName.toStdString());
  // operatorNamed follows the cleaned name, so a name that cleans down to empty counts as no
  // operator for OperatorNamed.
  next.operatorNamed = !next.operatorName.empty();
  if (next.operatorName != audit_.operatorName) {
    settings::SaveAuditSettings(IniPropStorage1.File(), next);
  }
  const std::string before = audit_.operatorName;
  audit_ = next;
  audit::SetOperator(audit_.operatorName);
  if (before != audit_.operatorName) {
    RecordEvent("operator", "\"old\":" + audit::JsonString(before) +
                                ",\"new\":" + audit::JsonString(audit_.operatorName));
  }
  // The comparison is made against the value SetSample stored after cleaning, so an edit that
  // cleaning undoes records no event.
  const std::string sampleBefore = sample_;
  SetSample(chosen->sample.toStdString());
  if (sampleBefore != sample_) {
    RecordEvent("sample", "\"old\":" + audit::JsonString(sampleBefore) +
                              ",\"new\":" + audit::JsonString(sample_));
  }
  ShowIdentity();
}

// sample_ is read back from the pipeline instead of taken from the argument, so the label shows
// the same value the rows get. AuditLabel is null before BuildAudit, hence the check.
void TMainForm::SetSample(const std::string& sample) {
  pipeline_->SetSample(settings::CleanName(sample));
  sample_ = pipeline_->Sample();
  if (AuditLabel != nullptr) ShowIdentity();
}

// Replaces all the audit settings without saving them or recording an event.
void TMainForm::SetAuditSettings(const settings::AuditSettings& settings) {
  audit_ = settings;
  audit::SetOperator(audit_.operatorName);
  ShowIdentity();
}

// Has three outcomes. Outside strict mode it returns an empty string and asks nothing. It returns
// nothing when the question is cancelled or the cleaned answer is empty. Otherwise it returns the
// cleaned reason. Callers go on only when a value comes back.
std::optional<std::string> TMainForm::Reason(const QString& what) {
  if (!audit_.strict) return std::string();
  const std::optional<QString> answer = prompts_.askReason(this, what);
  if (!answer) return std::nullopt;
  std::string reason = settings::CleanName(answer->toStdString());
  if (reason.empty()) {
    prompts_.message(this, tr("Без причины изменение не вносится."));
    return std::nullopt;
  }
  return reason;
}

bool TMainForm::OperatorNamed() {
  if (!audit_.strict || audit_.operatorNamed) return true;
  prompts_.message(this, tr("Сначала укажите оператора (File > Operator and sample)."));
  return false;
}

void TMainForm::ClearGridClick() {
  // Without a table the clear fails as it always has (the error dialog says why).
  if (TargetDbf.IsOpen()) {
    if (TargetDbf.RecordCount() == 0) return;
    const QString name = QString::fromStdString(table::PathText(TargetDbf.Path().filename()));
    if (!prompts_.confirmClearTable(this, TargetDbf.RecordCount(), name)) return;
    const std::optional<std::string> reason = Reason(tr("Очистка таблицы %1").arg(name));
    if (!reason) return;
    // Every row as it was, in one event written before the first row goes.
    std::string rows;
    std::string record;
    // Records run from 1 to the file's RecordCount. Empty records and those marked with
    // kDeletedFlag are skipped, so only live rows are joined, with commas, into the JSON array.
    for (std::uint32_t k = 1; k <= TargetDbf.File().RecordCount(); ++k) {
      TargetDbf.File().ReadRecord(k, record);
      if (record.empty() || record[0] == table::kDeletedFlag) continue;
      if (!rows.empty()) rows += ',';
      rows += "{" + audit::RowMembers(TargetDbf.File(), record, RowN(record)) +
              ",\"row\":" + audit::RowObject(TargetDbf.File(), record) + "}";
    }
    pipeline_->Record("cleared", "\"rows\":[" + rows + "],\"reason\":" + audit::JsonString(*reason));
  }
  // Uses the same pairing as TaskEnded: if the delete throws, the controls are enabled before the
  // exception is passed on.
  TargetDbf.DisableControls();
  try {
    TargetDbf.First();
    // Deleting from the first row to the end is the row-by-row delete done as one pass.
    if (!TargetDbf.Eof()) TargetDbf.DeleteToEnd();
  } catch (...) {
    TargetDbf.EnableControls();
    throw;
  }
  TargetDbf.EnableControls();
}

void TMainForm::GridDeleteRow() {
  const QModelIndex current = IonRxDBGrid->currentIndex();
  if (!current.isValid() || !TargetDbf.IsOpen()) return;
  if (!prompts_.confirmDelete(this)) return;
  const std::optional<std::string> reason = Reason(tr("Удаление записи %1").arg(current.row() + 1));
  if (!reason) return;
  const auto k = static_cast<std::uint32_t>(current.row() + 1);
  // A model row past the file's last record is left alone, for example row 9 (record 10) of a
  // table with 9 records.
  if (k > TargetDbf.File().RecordCount()) return;
  std::string record;
  TargetDbf.File().ReadRecord(k, record);
  // Written before the row goes: the row as it was is what makes it recoverable.
  pipeline_->Record("row_deleted", audit::RowMembers(TargetDbf.File(), record, RowN(record)) +
                                       ",\"row\":" + audit::RowObject(TargetDbf.File(), record) +
                                       ",\"reason\":" + audit::JsonString(*reason));
  IonDatasource->DeleteRow(current.row());
}

// Clear anyway starts the clear at once. Download then clear first reads the notebook and leaves
// the decision to AfterNotebookTask. Only the download path needs a named operator, because it
// takes results into the table.
void TMainForm::ClearNoteButtonClick() {
  const NotebookClearChoice choice = prompts_.askNotebookClear(this);
  if (choice == NotebookClearChoice::kCancel) return;
  if (choice == NotebookClearChoice::kDownloadThenClear && !OperatorNamed()) return;
  const std::optional<std::string> reason = Reason(tr("Очистка блокнота прибора"));
  if (!reason) return;
  // The reason is kept until AfterNotebookTask records the clear.
  notebookReason_ = *reason;
  if (choice == NotebookClearChoice::kClearAnyway) {
    EnsureTable({});
    // Resets the counts so that the tally read later describes only this run.
    hooks_->ResetTally();
    notebookDownloaded_ = false;
    notebookPhase_ = NotebookPhase::kClearing;
    lastStatus_.clear();
    // When no task starts, the phase goes back to kNone so that nothing waits on a task that does
    // not exist.
    if (StartTask(device::cmdClearNotebook, false) == nullptr) notebookPhase_ = NotebookPhase::kNone;
    return;
  }
  // These are disabled before the table and the task start; EnsureTable gets the same list so it
  // can enable them again if opening a table fails.
  notebookDownloaded_ = true;
  DevModeButton->setEnabled(false);
  StartButton->setEnabled(false);
  GetNoteButton->setEnabled(false);
  EnsureTable({DevModeButton, StartButton, GetNoteButton});
  hooks_->ResetTally();
  notebookPhase_ = NotebookPhase::kDownloadThenClear;
  if (StartTask(device::cmdReadNotebook, false) == nullptr) notebookPhase_ = NotebookPhase::kNone;
}

// Runs after each notebook task ends, queued by TaskEnded. In the download phase it decides
// whether the clear may follow, records that verdict and starts the clear. In the clearing phase
// it records and reports the result.
void TMainForm::AfterNotebookTask() {
  if (notebookPhase_ == NotebookPhase::kNone || !hooks_) return;
  // The task that ended is still on its way out and holds the port until it is gone.
  if (device::LiveTaskCount() > 0) {
    // Checks again every 20 ms until no task is alive. The phase is not changed in the meantime,
    // so the retry goes down the same branch.
    QTimer::singleShot(20, this, [this] { Guarded([this] { AfterNotebookTask(); }); });
    return;
  }
  const device::NotebookTally& tally = hooks_->Tally();
  if (notebookPhase_ == NotebookPhase::kDownloadThenClear) {
    notebookPhase_ = NotebookPhase::kNone;
    const device::ClearRefusal refusal = device::WhyNotClear(tally);
    // The event carries the refusal text, or JSON null when the clear may go ahead.
    RecordEvent("notebook", NotebookMembers(tally) + ",\"refusal\":" +
                                (refusal == device::ClearRefusal::kNone
                                     ? std::string("null")
                                     : audit::JsonString(device::ClearRefusalText(refusal, tally))));
    if (refusal != device::ClearRefusal::kNone) {
      prompts_.detailedMessage(this, tr("Блокнот не очищен."), RefusalText(refusal, tally));
      return;
    }
    // The phase moves on before the clear starts, so the clear's own TaskEnded leads into the
    // clearing branch below.
    notebookPhase_ = NotebookPhase::kClearing;
    lastStatus_.clear();
    if (StartTask(device::cmdClearNotebook, false) == nullptr) notebookPhase_ = NotebookPhase::kNone;
    return;
  }
  // Reached in the clearing phase, both after a download and for a clear anyway.
  notebookPhase_ = NotebookPhase::kNone;
  // Before it is said: what the meter held, as far as a download before it read.
  RecordEvent("notebook_cleared",
              "\"download_first\":" + std::string(notebookDownloaded_ ? "true" : "false") +
                  ",\"entries_read\":" +
                  (notebookDownloaded_ ? std::to_string(tally.records) : std::string("null")) +
                  ",\"confirmed\":" + (lastStatus_ == " " ? "true" : "false") +
                  ",\"reason\":" + audit::JsonString(notebookReason_));
  // A clear anyway read nothing, so there are no counts to show.
  if (!notebookDownloaded_) return;
  const QString counts = tr("Считано записей: %1; сохранено: %2; уже были в таблице: %3.")
                             .arg(tally.records)
                             .arg(tally.stored)
                             .arg(tally.alreadyStored);
  if (lastStatus_ == " ") {
    prompts_.detailedMessage(this, tr("Блокнот очищен."), counts);
  } else {
    prompts_.detailedMessage(this, tr("Прибор не подтвердил очистку блокнота."), counts);
  }
}

// Builds JSON members without braces so they can be joined into a larger event. For example, tally
// values 5, 3, 2 and 0 give "read":5,"stored":3,"present":2,"damaged":0.
std::string TMainForm::NotebookMembers(const device::NotebookTally& tally) {
  return "\"read\":" + std::to_string(tally.records) + ",\"stored\":" + std::to_string(tally.stored) +
         ",\"present\":" + std::to_string(tally.alreadyStored) +
         ",\"damaged\":" + std::to_string(tally.damaged);
}

// kNone gives an empty text. Each other refusal has its own message, and kTableError and kDamaged
// add detail taken from the tally.
QString TMainForm::RefusalText(device::ClearRefusal refusal, const device::NotebookTally& tally) {
  switch (refusal) {
    case device::ClearRefusal::kNone:
      break;
    case device::ClearRefusal::kTableError:
      return tr("Запись не сохранена в таблице: %1").arg(QString::fromStdString(tally.tableError));
    case device::ClearRefusal::kInterrupted:
      return tr("Чтение остановлено.");
    case device::ClearRefusal::kCutShort:
      return tr("Чтение оборвалось на середине записи.");
    case device::ClearRefusal::kDamaged:
      return tr("Повреждённых записей пропущено: %1.").arg(tally.damaged);
    case device::ClearRefusal::kNoAnswer:
      return tr("Прибор не ответил.");
  }
  return {};
}

}  // namespace ionlog::app
