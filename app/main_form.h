#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_monitor.h"
#include "pipeline/row_pipeline.h"
#include "app/identity_dialog.h"
#include "app/prompts.h"
#include "device/task/notebook_tally.h"
#include "settings/audit_settings.h"
#include "broker/publisher.h"
#include "device/task/task_hooks.h"
#include "export/grid_export.h"
#include "settings/ini_prop_storage.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QSystemTrayIcon;
class QStatusBar;
class QTableView;
class QTimer;

namespace ionlog::device {
class TIonRSThread;
}

namespace ionlog::app {

class ClickablePanel;
class CloseUpComboBox;
class MeasurementModel;
class SaveFileDialog;
class TrendFeed;
class TrendPane;
class TModeForm;
class WindowHooks;

// The main window: acquisition controls, the grid of the measurement table, the status bar.
// Every handler runs on the user-interface thread under the error guard.
class TMainForm : public QMainWindow, public table::TableWindow, public settings::SettingsWindow {
  Q_OBJECT

 public:
  // settingsFile: "INI.ini" in the working directory; tests pass their own, and their own place
  // for default tables.
  explicit TMainForm(std::filesystem::path settingsFile = "INI.ini",
                     table::TableEnvironment environment = table::TableEnvironment::System(),
                     QWidget* parent = nullptr);
  ~TMainForm() override;

  // The mode dialog shown by device-information tasks; created after the window, hidden.
  void SetModeForm(TModeForm* form);
  TModeForm* ModeForm() const { return modeForm_; }
  Prompts& UiPrompts() { return prompts_; }
  WindowHooks& Hooks() { return *hooks_; }
  // Ends every device task (a polling one tells the meter to stop) so that none outlives the
  // window; the destructor calls it too.
  void ShutDownTasks();

  // The measurement table, its commands and the settings storage.
  table::MeasurementTable TargetDbf;
  table::TableCommands& Tables() { return *tables_; }
  // Where results become rows: stored, made due for the broker, checked for alarms.
  pipeline::RowPipeline& Pipeline() { return *pipeline_; }
  settings::IniPropStorage IniPropStorage1;
  MeasurementModel* IonDatasource = nullptr;

  // Panel1
  ClickablePanel* Panel1;
  QPushButton* StartButton;
  QPushButton* StopButton;
  QFrame* PanelStatus;
  QPushButton* DevModeButton;
  QLabel* PortLabel;
  CloseUpComboBox* PortComboBox;
  QPushButton* GetNoteButton;
  QPushButton* ClearNoteButton;
  QPushButton* ClearGridButton;
  QPushButton* CopyGridButton;
  QPushButton* SaveGridButton;
  QLabel* IntervalLabel;
  QSpinBox* IntervalSpinEdit;
  // Panel2
  QWidget* Panel2;
  QTableView* IonRxDBGrid;
  // Status bar with its three panels and the notebook progress bar made by FormCreate.
  QStatusBar* StatusBar1;
  QLabel* StatusPanels[3];
  QProgressBar* NotebookProgress = nullptr;
  QTimer* Timer1;
  // Menus
  QMenu* MFile;
  QAction* MINew;
  QAction* MIOpen;
  QAction* MenuItem1;
  QAction* MIClose;
  QAction* MIQuit;
  QMenu* MEdit;
  QMenu* MPorts;
  QAction* MIRefreshP;
  QActionGroup* PortItems;
  QAction* MMode;
  // Trend pane under the grid, and the alarms.
  QSplitter* Splitter;
  TrendFeed* TrendData = nullptr;
  TrendPane* TrendPane1 = nullptr;
  QMenu* MView;
  QAction* MITrend;
  QAction* MIAlarms;
  QMenu* MHelp;
  QAction* MIGuide;
  QAction* MIAbout;
  QLabel* AlarmLabel;
  // What the last notebook download read, after the other panels.
  QLabel* NotebookPanel = nullptr;
  QTimer* AlarmTimer;
  // The operator and the sample: File > Operator and sample, and a status bar panel.
  QAction* MIOperator = nullptr;
  QLabel* AuditLabel = nullptr;
  // Shows the operator/sample dialog; the new names, or nothing when cancelled.
  std::function<std::optional<Identity>(QWidget* parent, const Identity& current)> EditIdentity;
  // How CSV files are written ([Export] of the settings file).
  QMenu* MExport = nullptr;
  QAction* MICsvByLanguage = nullptr;
  QAction* MICsvSemicolon = nullptr;
  QAction* MICsvComma = nullptr;
  QAction* MICsvByteOrderMark = nullptr;
  // Tells the user that an alarm started: a beep and a message in the notification area.
  std::function<void(const QString& text)> NotifyAlarm;
  // Shows the alarms dialog; the new settings, or nothing when cancelled.
  std::function<std::optional<settings::AlarmSettings>(
      QWidget* parent, const settings::AlarmSettings& current, const std::vector<std::string>& units)>
      EditAlarms;

  // Handlers of this window.
  void ANewExecute();
  void AOpenExecute();
  void ACloseExecute();
  void ASaveAsExecute();
  void CopyGridClick();
  void SaveGridClick();
  void FormCreate();
  void StatusBar1Resize();
  void ClearGridClick();
  void MIQuitClick();
  void Panel1Click();
  void StartButtonClick();
  void StopButtonClick();
  void Timer1Timer();
  void IntervalSpinEditChange();
  void GetNoteButtonClick();
  void ClearNoteButtonClick();
  void DevModeButtonClick();
  void MIRefreshPClick();
  void PortComboBoxCloseUp() override;
  void PortItemClick(QAction* item);
  void MITrendClick();
  void ShowTrendPane(bool show);
  void MIAlarmsClick();
  // Help: the user guide (the README) in a window of its own, the About box.
  void MIGuideClick();
  void MIAboutClick();
  QString AboutText() const;
  // Where the open table is, else where new tables go.
  std::filesystem::path DataFolder() const;
  // Applies the alarm settings and writes them to the settings file.
  void ApplyAlarmSettings(const settings::AlarmSettings& settings);
  // Once a second: follows the polling state and the "no data" time.
  void AlarmTimerTick();
  alarms::AlarmMonitor& Alarms() { return *alarms_; }
  // Alarms from now on timed by clock (tests drive "no data" with a virtual one).
  void UseAlarmClock(device::Clock& clock);
  // Ctrl+Delete in the grid: deletes the current row after a confirmation.
  void GridDeleteRow();
  void MIOperatorClick();
  const settings::AuditSettings& Audit() const { return audit_; }
  void SetAuditSettings(const settings::AuditSettings& settings);
  // The sample whose name is the note of new polled rows ("" : none).
  void SetSample(const std::string& sample);
  const std::string& Sample() const { return sample_; }
  // A download of "Очистить блокнот" runs: its end is told by the clear's verdict, not by
  // "Возможно не все данные считаны!".
  bool NotebookClearFollows() const { return notebookPhase_ == NotebookPhase::kDownloadThenClear; }

  // The table named by path is read on a thread of its own while the window stays usable:
  // the caption and a busy cursor say so, the acquisition buttons wait, and the grid fills
  // when it is open. Open, New, Close and Quit call an unfinished load off first.
  void BeginTableLoad(const std::string& path);
  void CancelTableLoad();
  bool TableLoading() const { return loading_ != nullptr; }
  // Runs the events until the load has ended (tests).
  void WaitForTableLoad();

  // Rebuilds PortComboBox and the port items from the system's serial ports; chooses none.
  void FillPortList() override;

  // table::TableWindow
  void SetCaption(const std::string& caption) override;
  void ShowRecordCount(const std::string& text) override;
  void StoreDb(const std::string& path) override;
  void ShowTableStatus(const std::string& text) override;

  // settings::SettingsWindow
  settings::WindowGeometry Geometry() const override;
  void SetGeometry(const settings::WindowGeometry& geometry) override;
  void OpenTable(const std::string& path) override;
  std::vector<std::string> PortList() const override;
  void SetPortIndex(int index) override;
  std::string PortComboBoxText() const override;
  void IniPropStorage1RestoreProperties(settings::IniPropStorage& sender) override;
  void IniPropStorage1SavingProperties(settings::IniPropStorage& sender) override;

  // Locks the controls for a device task / unlocks them when it ends (nested with the grid).
  void TaskStarting();
  void TaskEnded();
  void ShowStatus(const QString& text);
  void StepNotebookProgress();
  void ShowNotebookCounts(const device::NotebookCounts& counts);
  // The broker's progress and refusals, on the status bar.
  void ShowBrokerState(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildPanel1();
  void BuildGrid();
  void BuildStatusBar();
  void BuildNotebookPanel();
  void BuildExportMenu();
  void ShowExportChoices();
  void BuildMenus();
  void ConnectHandlers();
  QWidget* BuildSplitter();
  void BuildTrendAndAlarms();
  void BuildAudit();
  void ShowIdentity();
  // The reason for a change: "" outside strict mode; in it, asked for, and nothing (the change
  // is not made) when cancelled or left empty.
  std::optional<std::string> Reason(const QString& what);
  // Strict mode wants an operator named before results are taken; false (said) when none is.
  bool OperatorNamed();
  // After a notebook task of "Очистить блокнот" has ended: clears when the download kept every
  // record, else says why not; after the clear, says what was read before it.
  void AfterNotebookTask();
  static std::string NotebookMembers(const device::NotebookTally& tally);
  // The N of a record of the open table; an event of the open table's trail (none without one).
  std::int64_t RowN(const std::string& record) const;
  void RecordEvent(std::string_view kind, const std::string& members);
  static QString RefusalText(device::ClearRefusal refusal, const device::NotebookTally& tally);
  void ConnectTrendAndAlarms();
  void BuildHelpMenu();
  void OnRowsStored(const std::vector<trend::TrendRow>& rows);
  void ShowAlarms();
  void SetLocked(bool locked);
  // Starts publishing when INI.ini has [Broker] Url=; a setting that cannot be used is said.
  void StartBroker();
  // Creates a device task with the chosen port, stores it as the current task and raises an
  // error the task met while it started.
  device::TIonRSThread* StartTask(int command, bool suspended);
  // Opens a new table at the default location when none is open. When that fails, the
  // controls the handler has disabled are enabled again before the error is raised.
  void EnsureTable(std::initializer_list<QWidget*> disabled);
  // The folder the file dialogs open in: that of the stored table when it exists, else the
  // one new tables go into.
  std::filesystem::path InitialFolder() const;
  // The grid's columns in their current order, and the table, as the exports read them.
  exporting::GridSource GridSource();

  void FinishTableLoad(int generation);
  void EndTableLoad();
  void ShowLoadProgress();
  // Enables the acquisition controls as the task lock and the table load allow.
  void ApplyLocks();

  std::unique_ptr<table::PendingOpen> loading_;
  int loadGeneration_ = 0;
  QString captionBeforeLoad_;
  QTimer* loadProgressTimer_ = nullptr;
  bool locked_ = false;
  TModeForm* modeForm_ = nullptr;
  Prompts prompts_ = Prompts::Interactive();
  std::unique_ptr<table::TableCommands> tables_;
  std::unique_ptr<WindowHooks> hooks_;
  std::unique_ptr<pipeline::RowPipeline> pipeline_;
  std::unique_ptr<broker::Publisher> publisher_;
  int notebookStep_ = 10;
  device::SteadyClock alarmClock_;
  std::unique_ptr<alarms::AlarmMonitor> alarms_;
  QSystemTrayIcon* tray_ = nullptr;
  settings::AuditSettings audit_;
  std::string sample_;
  enum class NotebookPhase { kNone, kDownloadThenClear, kClearing };
  NotebookPhase notebookPhase_ = NotebookPhase::kNone;
  QString lastStatus_;  // status bar panel 1, as the last task set it
  bool notebookDownloaded_ = false;  // the clear under way follows a download
  std::string notebookReason_;

 public:
  // The save dialog, shared by File > New and the save command.
  std::unique_ptr<SaveFileDialog> SDDBA;
};

}  // namespace ionlog::app
