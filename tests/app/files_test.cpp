/*
 * Tests of the window's file handling: copying and saving the grid, New and Open, and the settings
 * file that brings back the table, geometry and port. Each test drives the WindowTest fixture,
 * whose dialog hooks record what was asked (saveRequests_, errors_) and give canned answers
 * (saveAnswer_, openAnswer_). It then checks files on disk, the table, the grid and the table's
 * audit trail. Settings tests write an INI file naming a table and build a fresh window on it.
 * That table loads after the window shows, so tests call WaitForTableLoad before checking rows.
 */
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <fstream>
#include <sstream>

#include "app/close_up_combo_box.h"
#include "audit/sha256.h"
#include "audit/trail.h"
#include "device/serial/virtual_port_folder.h"
#include "table/dbf_file.h"
#include "tests/app/window_fixture.h"

namespace ionlog::test {
namespace {

// Reads the whole file as bytes. Binary mode keeps CR LF and lone CR exactly as written.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Overwrites path with exactly these bytes. The temporary stream flushes and closes at the end of
// the statement, before any reader opens the file.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every export test starts from results.dbf with one row whose note holds characters that XML must
// escape.
class ExportTest : public WindowTest {
 protected:
  ExportTest() {
    table_ = NewTable("results.dbf");
    AppendRow(Window().TargetDbf, 1, "7.00 ", "a<b & c");
  }
  std::filesystem::path table_;
};

TEST_F(ExportTest, CopyPutsTheVisibleColumnsInGridOrderOnTheClipboard) {
  QApplication::clipboard()->setText("old");
  Window().CopyGridButton->click();
  const QString text = QApplication::clipboard()->text();
  const QStringList lines = text.split("\r\n");
  ASSERT_EQ(lines.size(), 3);  // header, one row, nothing after the last CR LF
  EXPECT_TRUE(lines[0].startsWith("№ п/п\t№ Прибора\t"));
  EXPECT_TRUE(lines[1].startsWith("1\t"));
  EXPECT_TRUE(lines[1].endsWith("\ta<b & c\t"));
  // Eleven tabs in the header: each visible column, the last one included, is followed by a tab,
  // as the row's trailing tab shows.
  EXPECT_EQ(lines[0].count('\t'), 11);
  EXPECT_TRUE(Window().IonRxDBGrid->isVisibleTo(&Window()));

  // A hidden column is left out; a moved one follows the grid.
  QHeaderView* header = Window().IonRxDBGrid->horizontalHeader();
  // Hiding column 1 drops one column, leaving ten tabs. Moving section 10, the notes, to the front
  // puts its header first in the copy.
  Window().IonRxDBGrid->setColumnHidden(1, true);
  header->moveSection(10, 0);
  Window().CopyGridClick();
  const QString moved = QApplication::clipboard()->text();
  EXPECT_TRUE(moved.startsWith("Пояснения\t№ п/п\t№ режима измерения\t")) << moved.toStdString();
  EXPECT_EQ(moved.split("\r\n")[0].count('\t'), 10);
}

// After clearing, copy and save both do nothing: the clipboard keeps its old text and no save
// dialog is requested.
TEST_F(ExportTest, CopyOfAnEmptyTableLeavesTheClipboardAlone) {
  Window().ClearGridClick();
  QApplication::clipboard()->setText("old");
  Window().CopyGridClick();
  EXPECT_EQ(QApplication::clipboard()->text(), "old");
  Window().SaveGridClick();
  EXPECT_TRUE(saveRequests_.empty());
}

TEST_F(ExportTest, SavesASpreadsheetUnderTheSpreadsheetExtension) {
  // Type counts from 1 in the filter list, so 2 is the .xls filter. The .txt the user typed is
  // replaced by .xls.
  saveAnswer_ = app::SaveChoice{QString::fromStdString((dir_.Path() / "report.txt").string()), 2};
  Window().SaveGridButton->click();
  ASSERT_TRUE(errors_.empty()) << errors_[0].toStdString();
  ASSERT_EQ(saveRequests_.size(), 1u);
  const app::SaveRequest& request = saveRequests_[0];
  EXPECT_EQ(request.title, "Save file as");
  EXPECT_EQ(request.filters, (QStringList{"DBF files (*.dbf)", "XSL files (*.xls)",
                                          "Excel workbook (*.xlsx)", "CSV (*.csv)"}));
  EXPECT_EQ(request.type, 2);
  // With no earlier save, the dialog starts in the folder of the open table.
  EXPECT_EQ(request.folder.toStdString(), dir_.Path().string());

  const std::string xml = ReadFile(dir_.Path() / "report.xls");
  // The spreadsheet is XML with CR line ends only. The prolog ends in CR, and no LF appears
  // anywhere in the file.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\r", 0), 0u);
  // Eleven columns and two rows: the header plus the single data row.
  EXPECT_NE(xml.find("ss:ExpandedColumnCount=\"11\" ss:ExpandedRowCount=\"2\""), std::string::npos);
  EXPECT_NE(xml.find("a&lt;b &amp; c"), std::string::npos);
  EXPECT_EQ(xml.find('\n'), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(table_));
  // The table's trail ties the file written to the rows it shows.
  audit::Trail trail(table_);
  ASSERT_FALSE(trail.Events().empty());
  const audit::Event& exported = trail.Events().back();
  EXPECT_EQ(exported.kind, "export");
  EXPECT_EQ(exported.Text("file"), (dir_.Path() / "report.xls").string());
  EXPECT_EQ(exported.Text("format"), "xls");
  EXPECT_EQ(exported.Integer("rows"), 1);
  // The hash is checked against the exact bytes read back, so any later change to the file would
  // no longer match the trail.
  EXPECT_EQ(exported.Text("sha256"), audit::Sha256Hex(xml));

  // The dialog offers the final name and the type next time.
  Window().SaveGridClick();
  ASSERT_EQ(saveRequests_.size(), 2u);
  // The next request offers report.xls, the name actually written, not the report.txt that was
  // typed.
  EXPECT_EQ(saveRequests_[1].fileName.toStdString(), (dir_.Path() / "report.xls").string());
  EXPECT_EQ(saveRequests_[1].type, 2);
}

TEST_F(ExportTest, SavingAsDbfUnderASpreadsheetNameWritesACopyThatBecomesTheTable) {
  // Type 1 saves a DBF, so the .xls name becomes .dbf. The window then switches to the copy: it
  // appears in the caption and in the stored settings.
  saveAnswer_ = app::SaveChoice{QString::fromStdString((dir_.Path() / "copy.xls").string()), 1};
  Window().MenuItem1->trigger();
  ASSERT_TRUE(errors_.empty()) << errors_[0].toStdString();
  const std::filesystem::path copy = dir_.Path() / "copy.dbf";
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "copy.xls"));
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(Window().TargetDbf.Path(), copy);
  EXPECT_EQ(Window().TargetDbf.RecordCount(), 1u);
  EXPECT_EQ(Window().windowTitle().toStdString(), "Чтение данных - " + copy.string());
  EXPECT_EQ(Window().IniPropStorage1.Db(), copy.string());
  EXPECT_EQ(Window().IonRxDBGrid->model()->rowCount(), 1);
}

TEST_F(ExportTest, NewAndOpenUseTheirDialogs) {
  // New asks through the save dialog with only the DBF filter and forces the .dbf extension onto
  // the chosen name.
  saveAnswer_ = app::SaveChoice{QString::fromStdString((dir_.Path() / "fresh.txt").string()), 1};
  Window().MINew->trigger();
  ASSERT_EQ(saveRequests_.size(), 1u);
  EXPECT_EQ(saveRequests_[0].filters, QStringList{"DBF files (*.dbf)"});
  EXPECT_EQ(Window().TargetDbf.Path(), dir_.Path() / "fresh.dbf");
  EXPECT_EQ(Window().TargetDbf.RecordCount(), 0u);
  EXPECT_EQ(Window().IonRxDBGrid->model()->rowCount(), 0);

  // An empty answer cancels Open, and the table already open stays.
  openAnswer_.reset();
  Window().MIOpen->trigger();
  EXPECT_EQ(Window().TargetDbf.Path(), dir_.Path() / "fresh.dbf");
  openAnswer_ = QString::fromStdString(table_.string());
  // AOpenExecute only starts the load. The rows and the status count are there only after
  // WaitForTableLoad.
  Window().AOpenExecute();
  Window().WaitForTableLoad();
  EXPECT_EQ(Window().TargetDbf.Path(), table_);
  EXPECT_EQ(Window().IonRxDBGrid->model()->rowCount(), 1);
  EXPECT_EQ(Window().StatusPanels[2]->text(), "1 records");
}

// With no stored table, File -> New and Open start where new tables go: beside a portable
// copy, in the documents folder for an installed one.
TEST_F(ExportTest, NewAndOpenStartWhereNewTablesGo) {
  const struct {
    std::filesystem::path program;
    std::filesystem::path start;
  } cases[] = {
      {dir_.Path() / "program", dir_.Path() / "program"},
      {"/usr/bin", dir_.Path() / "documents"},
  };
  for (const auto& c : cases) {
    // The executable folder decides where new tables go. A folder under the test directory is
    // treated as a portable copy, while /usr/bin is treated as an installed one.
    environment_.executableFolder = c.program;
    CreateWindow(dir_.Path() / "fresh.ini");
    QString openedIn;
    // Replaces the open dialog so it captures the folder it would start in, then answers as if
    // cancelled.
    Window().UiPrompts().openFile = [&](QWidget*, const QString& folder) {
      openedIn = folder;
      return std::optional<QString>();
    };
    saveRequests_.clear();
    Window().AOpenExecute();
    Window().ANewExecute();
    EXPECT_EQ(openedIn.toStdString(), c.start.string());
    ASSERT_EQ(saveRequests_.size(), 1u);
    EXPECT_EQ(saveRequests_[0].folder.toStdString(), c.start.string());
  }
}

class SettingsTest : public WindowTest {
 protected:
  // Removes the COM7 link a test created, so no stray virtual port is left behind.
  ~SettingsTest() override {
    if (!link_.empty()) std::filesystem::remove(link_);
  }
  // A new window whose settings file names the table at path as the one to open.
  app::TMainForm& WindowStoring(const std::filesystem::path& path) {
    Window().Tables().CloseTable();
    ini_ = dir_.Path() / "INI.ini";
    // The INI uses CR LF line ends and a [Main] section holding DB=.
    WriteFile(ini_, "[Main]\r\nDB=" + path.string() + "\r\n");
    CreateWindow(ini_);
    return Window();
  }
  std::filesystem::path link_;
  std::filesystem::path ini_;
};

TEST_F(SettingsTest, TheFirstShowRestoresTableGeometryAndPortAndCloseSavesThem) {
  // A COM7 symlink to /dev/null in the virtual port folder stands in as a serial port. The INI
  // names it in lower case, and the combo box shows COM7.
  const auto folder = device::EnsureVirtualPortFolder();
  ASSERT_TRUE(folder.has_value());
  link_ = *folder / "COM7";
  std::filesystem::create_symlink("/dev/null", link_);
  const std::filesystem::path table = NewTable("kept.dbf");
  Window().Tables().CloseTable();
  const std::filesystem::path ini = dir_.Path() / "INI.ini";
  // The comment line and the unrelated [Other] section must both survive the save on close.
  WriteFile(ini,
            "; kept\r\n[Main]\r\ncomport=com7\r\nMainForm_Left=30\r\nMainForm_Top=40\r\n"
            "MainForm_Width=900\r\nMainForm_Height=500\r\nDB=" +
                table.string() + "\r\n\r\n[Other]\r\nx=1\r\n");
  CreateWindow(ini);
  app::TMainForm& w = Window();
  w.show();
  ASSERT_TRUE(WaitUntil([&] { return w.IniPropStorage1.Restored(); }));
  w.WaitForTableLoad();
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(w.TargetDbf.Path(), table);
  EXPECT_EQ(w.windowTitle().toStdString(), "Чтение данных - " + table.string());
  EXPECT_EQ(w.PortComboBox->currentText(), "COM7");
  EXPECT_EQ(w.geometry(), QRect(30, 40, 900, 500));

  // Closing writes the settings back: the port name as COM7, DB unchanged, and foreign lines and
  // sections kept in place.
  w.close();
  const std::string saved = ReadFile(ini);
  EXPECT_EQ(saved.rfind("; kept\r\n", 0), 0u) << saved;
  EXPECT_NE(saved.find("comport=COM7\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("DB=" + table.string() + "\r\n"), std::string::npos);
  EXPECT_NE(saved.find("[Other]\r\nx=1\r\n"), std::string::npos);
}

// The window comes up with its settings and ports before the stored table is read; the rows
// follow when the table is open, and acquisition waits for them.
TEST_F(SettingsTest, TheWindowIsShownFirstAndTheStoredTableFollows) {
  const std::filesystem::path table = NewTable("kept.dbf");
  // Three rows, so after the load the current record is the last one, 3.
  for (int n = 1; n <= 3; ++n) AppendRow(Window().TargetDbf, n, std::to_string(n) + ".00 ");
  app::TMainForm& w = WindowStoring(table);
  w.show();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.IniPropStorage1.Restored());
  // Right after show the table is still loading: it is not open yet, the caption already names it,
  // and Start and the note button stay disabled until the rows arrive.
  EXPECT_TRUE(w.TableLoading());
  EXPECT_FALSE(w.TargetDbf.IsOpen());
  EXPECT_EQ(w.windowTitle().toStdString(), "Чтение данных - " + table.string());
  EXPECT_FALSE(w.StartButton->isEnabled());
  EXPECT_FALSE(w.GetNoteButton->isEnabled());

  w.WaitForTableLoad();
  EXPECT_TRUE(errors_.empty());
  ASSERT_TRUE(w.TargetDbf.IsOpen());
  EXPECT_EQ(w.IonRxDBGrid->model()->rowCount(), 3);
  EXPECT_EQ(w.StatusPanels[2]->text(), "3 records");
  EXPECT_EQ(w.TargetDbf.RecNo(), 3u);
  EXPECT_TRUE(w.StartButton->isEnabled());
  EXPECT_TRUE(w.GetNoteButton->isEnabled());
}

// A stored table that cannot be read (another program holds it) is said once, and the window
// goes on working: its caption as it was, acquisition free, other tables open.
TEST_F(SettingsTest, AStoredTableThatCannotBeReadLeavesAWorkingWindow) {
  const std::filesystem::path held = NewTable("held.dbf");
  const std::filesystem::path other = NewTable("other.dbf");
  app::TMainForm& w = WindowStoring(held);
  // Holding held.dbf exclusively makes the window's load fail, so exactly one 'Unable to open
  // file' error is shown.
  auto holder = table::DbfFile::Open(held, table::OpenMode::kExclusive);
  w.show();
  w.WaitForTableLoad();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].startsWith("Unable to open file")) << errors_[0].toStdString();
  EXPECT_FALSE(w.TargetDbf.IsOpen());
  // The caption falls back to the plain title instead of naming the table that failed.
  EXPECT_EQ(w.windowTitle(), "Сбор данных");
  EXPECT_TRUE(w.StartButton->isEnabled());

  openAnswer_ = QString::fromStdString(other.string());
  w.AOpenExecute();
  w.WaitForTableLoad();
  EXPECT_EQ(w.TargetDbf.Path(), other);
}

// Open during the load calls the load off first: the table asked for last is the one opened,
// and the first is let go.
TEST_F(SettingsTest, OpenDuringTheLoadCallsItOff) {
  const std::filesystem::path first = NewTable("first.dbf");
  AppendRow(Window().TargetDbf, 1, "1.00 ");
  const std::filesystem::path second = NewTable("second.dbf");
  app::TMainForm& w = WindowStoring(first);
  w.show();
  // The second table is opened while the first is still loading. The exclusive open at the end
  // proves the first was released.
  ASSERT_TRUE(w.TableLoading());
  openAnswer_ = QString::fromStdString(second.string());
  w.AOpenExecute();
  w.WaitForTableLoad();
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(w.TargetDbf.Path(), second);
  EXPECT_EQ(w.IonRxDBGrid->model()->rowCount(), 0);
  EXPECT_NO_THROW(table::DbfFile::Open(first, table::OpenMode::kExclusive));
}

// Quit during the load calls it off: the window goes at once, the file is let go and the
// stored table stays the one to read at the next start.
TEST_F(SettingsTest, QuitDuringTheLoadCallsItOff) {
  const std::filesystem::path table = NewTable("kept.dbf");
  AppendRow(Window().TargetDbf, 1, "1.00 ");
  app::TMainForm& w = WindowStoring(table);
  w.show();
  ASSERT_TRUE(w.TableLoading());
  // Quitting mid-load closes at once without error, releases the file, and still leaves DB= naming
  // the same table in the INI.
  w.MIQuit->trigger();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.TableLoading());
  EXPECT_TRUE(errors_.empty());
  EXPECT_NO_THROW(table::DbfFile::Open(table, table::OpenMode::kExclusive));
  EXPECT_NE(ReadFile(ini_).find("DB=" + table.string() + "\r\n"), std::string::npos);
}

TEST_F(SettingsTest, AFailedSaveKeepsTheWindowOpen) {
  // A plain file named 'file' makes the path file/INI.ini impossible to create, so the save on
  // close fails. The error is shown once and the window stays visible.
  WriteFile(dir_.Path() / "file", "");
  CreateWindow(dir_.Path() / "file" / "INI.ini");
  app::TMainForm& w = Window();
  w.show();
  ASSERT_TRUE(WaitUntil([&] { return w.IniPropStorage1.Restored(); }));
  w.close();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].startsWith("Unable to create file ")) << errors_[0].toStdString();
  EXPECT_TRUE(w.isVisible());
}

}  // namespace
}  // namespace ionlog::test
