// Components and layout of the main window.

#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "app/clickable_panel.h"
#include "app/close_up_combo_box.h"
#include "app/error_dialog.h"
#include "app/focus_delegate.h"
#include "app/main_form.h"
#include "app/save_dialog.h"
#include "app/window_hooks.h"

// The icon lives in this library's resources, which a static library must register itself.
static void InitResources() {
  // Registers the resource set named ionlog. The constructor calls it before looking up the window
  // icon, because the icon's path would not resolve otherwise.
  Q_INIT_RESOURCE(ionlog);
}

namespace ionlog::app {
namespace {

// The size is set in pixels rather than points, so the text keeps the height that the fixed pixel
// geometry of the panel expects.
QFont PixelFont(const QString& family, int pixels) {
  QFont f(family);
  f.setPixelSize(pixels);
  return f;
}

// Buttons get absolute geometry with no layout and are never made auto-default.
QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

// The label is placed at a fixed point and sized to fit its text.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// Sets both Text, used by editable fields, and WindowText, used by labels and frames, so either
// kind of widget draws in black.
void SetBlackText(QWidget* widget) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::WindowText, Qt::black);
  widget->setPalette(p);
}

}  // namespace

// tables_ must exist before pipeline_, which takes a raw pointer to it. Alarms are handed over as
// a getter because alarms_ is made later, in BuildTrendAndAlarms. The build steps run in a fixed
// order: the status bar comes before the notebook panel added to it, and the menus come File,
// Edit, Ports, Mode, then the trend's, then Export, with Help last.
TMainForm::TMainForm(std::filesystem::path settingsFile, table::TableEnvironment environment,
                     QWidget* parent)
    : QMainWindow(parent), IniPropStorage1(std::move(settingsFile)) {
  tables_ = std::make_unique<table::TableCommands>(TargetDbf, *this, std::move(environment));
  pipeline_ = std::make_unique<pipeline::RowPipeline>(TargetDbf, tables_.get());
  pipeline_->SetAlarms([this] { return alarms_.get(); });
  // What goes wrong beside the row (a sidecar that cannot be written) is said, never fatal.
  pipeline_->SetLog([this](const std::string& text) {
    // The pipeline exists before BuildStatusBar runs, so the callback checks for a status bar not
    // yet built.
    if (StatusBar1 != nullptr) StatusBar1->showMessage(QString::fromStdString(text), 15000);
  });
  setObjectName("MainForm");
  setWindowTitle(tr("Сбор данных"));
  InitResources();
  setWindowIcon(QIcon(":/MAINICON"));

  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(client);

  BuildPanel1();
  layout->addWidget(Panel1);
  BuildGrid();
  // The splitter takes stretch 1, so it gets all the height the fixed 72-pixel panel leaves.
  layout->addWidget(BuildSplitter(), 1);
  BuildStatusBar();
  BuildMenus();
  BuildTrendAndAlarms();
  BuildNotebookPanel();
  BuildExportMenu();
  BuildHelpMenu();

  loadProgressTimer_ = new QTimer(this);
  // While a table loads, progress is shown four times a second.
  loadProgressTimer_->setInterval(250);
  connect(loadProgressTimer_, &QTimer::timeout, this, [this] { ShowLoadProgress(); });
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  // Fires every three seconds once Start succeeds, and each tick drives a poll of the device.
  Timer1->setInterval(3000);

  ConnectHandlers();
  ConnectTrendAndAlarms();
  BuildAudit();
  resize(1072, 595);
  FormCreate();
  // Last, so that the pipeline it hands the publisher to already exists.
  StartBroker();
}

void TMainForm::BuildPanel1() {
  Panel1 = new ClickablePanel(this);
  Panel1->setObjectName("Panel1");
  // Two rows of 25-pixel controls at y 8 and y 40, with margins, fit in 72 pixels.
  Panel1->setFixedHeight(72);
  // The captions are laid out for a small dialog font.
  QFont small = Panel1->font();
  small.setPixelSize(11);
  Panel1->setFont(small);

  StartButton = MakeButton(Panel1, tr("Пуск"), QRect(16, 8, 70, 25));
  StopButton = MakeButton(Panel1, tr("Стоп"), QRect(96, 8, 70, 25));

  PanelStatus = new QFrame(Panel1);
  PanelStatus->setGeometry(176, 11, 20, 20);
  PanelStatus->setFrameStyle(QFrame::Box | QFrame::Sunken);
  PanelStatus->setLineWidth(1);
  PanelStatus->setMidLineWidth(3);
  PanelStatus->setAutoFillBackground(true);
  PanelStatus->setBackgroundRole(QPalette::Button);

  DevModeButton = MakeButton(Panel1, tr("Режим/ Размерность/ Канал"), QRect(208, 8, 214, 25));
  PortLabel = MakeLabel(Panel1, tr("Порт"), 440, 14);
  PortComboBox = new CloseUpComboBox(Panel1);
  PortComboBox->setGeometry(496, 8, 83, 25);
  PortComboBox->setFont(PixelFont("Arial", 15));
  SetBlackText(PortComboBox);

  GetNoteButton = MakeButton(Panel1, tr("Блокнот"), QRect(16, 40, 70, 25));
  ClearNoteButton = MakeButton(Panel1, tr("Очистить блокнот"), QRect(96, 40, 100, 25));
  ClearGridButton = MakeButton(Panel1, tr("Очистить"), QRect(208, 40, 70, 25));
  CopyGridButton = MakeButton(Panel1, tr("Копировать"), QRect(280, 40, 70, 25));
  SaveGridButton = MakeButton(Panel1, tr("Сохранить"), QRect(352, 40, 70, 25));
  IntervalLabel = MakeLabel(Panel1, tr("Интервал"), 440, 46);
  IntervalSpinEdit = new QSpinBox(Panel1);
  IntervalSpinEdit->setGeometry(496, 40, 56, 25);
  IntervalSpinEdit->setRange(3, 3600);
  IntervalSpinEdit->setValue(3);
  IntervalSpinEdit->setFont(PixelFont("Arial", 15));
  SetBlackText(IntervalSpinEdit);

  // "Очистить блокнот" is wider than its 100 pixels in most fonts: the button grows to its
  // text and the controls to its right move along by as much.
  const int captionWidth =
      ClearNoteButton->fontMetrics().horizontalAdvance(ClearNoteButton->text()) +
      2 * ClearNoteButton->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, ClearNoteButton);
  // Takes the larger of the size hint and the caption width plus two button margins. Example: with
  // a hint of 130 and a caption of 124 against a width of 100, growth is 30; the button becomes
  // 130 wide and Clear moves from x 208 to 238.
  const int growth = std::max(
      0, std::max(ClearNoteButton->sizeHint().width(), captionWidth) - ClearNoteButton->width());
  if (growth > 0) {
    ClearNoteButton->resize(ClearNoteButton->width() + growth, ClearNoteButton->height());
    for (QWidget* right : std::initializer_list<QWidget*>{ClearGridButton, CopyGridButton,
                                                          SaveGridButton, IntervalLabel,
                                                          IntervalSpinEdit}) {
      right->move(right->x() + growth, right->y());
    }
  }

  QWidget* order[] = {StartButton,   PortComboBox,    StopButton,     IntervalSpinEdit,
                      DevModeButton, ClearGridButton, CopyGridButton, SaveGridButton,
                      GetNoteButton, ClearNoteButton};
  // Links each widget to the one after it, so Tab runs through the list in order across both rows.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TMainForm::BuildGrid() {
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  auto* layout = new QVBoxLayout(Panel2);
  layout->setContentsMargins(0, 0, 0, 0);
  IonRxDBGrid = new QTableView(Panel2);
  IonRxDBGrid->setObjectName("IonRxDBGrid");
  IonRxDBGrid->setFont(PixelFont("Arial Unicode MS", 11));
  SetBlackText(IonRxDBGrid);
  QFont title = PixelFont("Arial Unicode MS", 11);
  title.setBold(true);
  IonRxDBGrid->horizontalHeader()->setFont(title);
  // Two-line titles such as "Размер- ность" wrap at their hyphen.
  IonRxDBGrid->horizontalHeader()->setDefaultAlignment(
      Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
  // Room for two title lines plus 8 pixels, so the wrapped titles are not clipped.
  IonRxDBGrid->horizontalHeader()->setMinimumHeight(QFontMetrics(title).lineSpacing() * 2 + 8);
  // With no eliding and no wrapping, a cell too narrow for its text is cut off, with no ellipsis.
  IonRxDBGrid->setTextElideMode(Qt::ElideNone);
  IonRxDBGrid->setWordWrap(false);
  // Users may drag columns, and GridSource exports them in that visual order.
  IonRxDBGrid->horizontalHeader()->setSectionsMovable(true);
  IonRxDBGrid->verticalHeader()->setDefaultSectionSize(18);
  IonRxDBGrid->verticalHeader()->setFixedWidth(12);
  IonRxDBGrid->setItemDelegate(new FocusDelegate(IonRxDBGrid));
  IonRxDBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing starts on a double click, the platform edit key, or any typed key.
  IonRxDBGrid->setEditTriggers(QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
  layout->addWidget(IonRxDBGrid);
}

void TMainForm::BuildStatusBar() {
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setFixedHeight(23);
  const int widths[] = {80, 140, 80};
  // Three fixed-width sunken panels of 80, 140 and 80 pixels; only the first gets a caption.
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(StatusBar1);
    StatusPanels[i]->setFixedWidth(widths[i]);
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(StatusPanels[i]);
  }
  StatusPanels[0]->setText(tr("Status:"));
  setStatusBar(StatusBar1);
  // Events for the status bar pass first through this window's eventFilter.
  StatusBar1->installEventFilter(this);
}

void TMainForm::BuildNotebookPanel() {
  // After the status bar's other panels; hidden until the first download has ended.
  NotebookPanel = new QLabel(StatusBar1);
  NotebookPanel->setObjectName("NotebookPanel");
  NotebookPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  NotebookPanel->hide();
  // Added after the three fixed panels, so it appears to their right once shown.
  StatusBar1->addWidget(NotebookPanel);
}

void TMainForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  MFile = bar->addMenu(tr("&File"));
  MFile->setObjectName("MFile");
  MINew = MFile->addAction(tr("&New"));
  MFile->addSeparator();
  MIOpen = MFile->addAction(tr("&Open"));
  MIOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  MenuItem1 = MFile->addAction(tr("&Save as ..."));
  MIClose = MFile->addAction(tr("&Close"));
  MFile->addSeparator();
  MIQuit = MFile->addAction(tr("&Quit"));
  MIQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  // Kept for the layout's sake; never shown and never reached.
  MEdit = bar->addMenu(tr("&Edit"));
  MEdit->setObjectName("MEdit");
  MEdit->addAction(tr("Clear"));
  MEdit->addAction(tr("&Copy"));
  MEdit->addAction(tr("&Save as ... *.xls"));
  // Hidden by hiding its menu action; its items are connected to nothing.
  MEdit->menuAction()->setVisible(false);

  MPorts = bar->addMenu(tr("&Ports..."));
  MPorts->setObjectName("MPorts");
  MIRefreshP = MPorts->addAction(tr("&Refresh"));
  MPorts->addSeparator();
  // Kept exclusive so at most one port item is checked; FillPortList fills it alongside the combo
  // box.
  PortItems = new QActionGroup(this);
  PortItems->setExclusive(true);

  // Added as an action on the bar itself, with no menu underneath.
  MMode = bar->addAction(tr("&Mode"));
  MMode->setObjectName("MMode");
}

}  // namespace ionlog::app
