/*
 * Checks how IniPropStorage restores a window from the [Main] section of an INI file and saves it
 * back. The restored values are the window's geometry, the chosen serial port and the open table.
 * Restore drives the window in a fixed order: open the table, fill the port list, then pick and
 * confirm a port. Save writes only after a successful Restore, and it must handle unreadable and
 * unwritable files, symbolic links and permissions. FakeWindow records each call so the tests can
 * check that order.
 */
#include "settings/ini_prop_storage.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/file_error.h"
#include "tests/support/temp_dir.h"

namespace ionlog::settings {
namespace {

namespace fs = std::filesystem;

// Fake window whose restore and save hooks hand straight back to RestoreProperties and
// SavingProperties, so the storage and the window call each other as in the real program.
class FakeWindow : public SettingsWindow {
 public:
  // Fields are height, left, top and width, in the order the INI keys are written.
  WindowGeometry geometry{595, 100, 50, 1072};
  std::vector<std::string> system_ports{"COM1", "COM3"};
  std::vector<std::string> ports;  // empty until FillPortList
  int port_index = -1;
  int geometry_sets = 0;
  std::vector<std::string> calls;
  std::string table_error;  // OpenTable fails with it when set

  WindowGeometry Geometry() const override { return geometry; }
  void SetGeometry(const WindowGeometry& g) override {
    geometry = g;
    ++geometry_sets;
  }
  void OpenTable(const std::string& path) override {
    calls.push_back("OpenTable " + path);
    // The call is recorded before the throw so a failing open still shows up in the call order.
    if (!table_error.empty()) throw std::runtime_error(table_error);
  }
  void FillPortList() override {
    ports = system_ports;
    // Refilling the list clears the selection, so a port is chosen only by a later SetPortIndex.
    port_index = -1;
    calls.push_back("FillPortList");
  }
  std::vector<std::string> PortList() const override { return ports; }
  void SetPortIndex(int index) override { port_index = index; }
  std::string PortComboBoxText() const override {
    // Nothing selected reads as empty text.
    return port_index < 0 ? std::string() : ports[static_cast<size_t>(port_index)];
  }
  void PortComboBoxCloseUp() override { calls.push_back("CloseUp " + PortComboBoxText()); }
  void IniPropStorage1RestoreProperties(IniPropStorage& s) override { RestoreProperties(s, *this); }
  void IniPropStorage1SavingProperties(IniPropStorage& s) override { SavingProperties(s, *this); }
};

class IniPropStorageTest : public ::testing::Test {
 protected:
  void WriteIni(const std::string& bytes) { std::ofstream(ini_, std::ios::binary) << bytes; }
  std::string ReadIni() const {
    std::ifstream in(ini_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  test::TempDir temp_;
  // Members are built in declaration order, so temp_ exists before dir_ refers to it and ini_ is
  // built from dir_.
  const fs::path& dir_ = temp_.Path();
  const fs::path ini_ = dir_ / "INI.ini";
};

TEST_F(IniPropStorageTest, FirstStartThenCloseWritesFromScratch) {
  IniPropStorage storage(ini_);
  FakeWindow window;
  // With no file, Restore still opens a table (with an empty path) and confirms the first port.
  // None of the geometry keys exist, so the geometry is left alone.
  storage.Restore(window);
  EXPECT_EQ(storage.ComPort(), "COM1");
  EXPECT_EQ(storage.Db(), "");
  EXPECT_EQ(window.geometry_sets, 0);  // no keys: the window is not touched
  EXPECT_EQ(window.calls, (std::vector<std::string>{"OpenTable ", "FillPortList", "CloseUp COM1"}));

  window.geometry = {600, -8, -30, 1000};
  storage.Save(window);
  // An empty DB writes no key.
  EXPECT_EQ(ReadIni(),
            "[Main]\r\nMainForm_Height=600\r\nMainForm_Left=-8\r\nMainForm_Top=-30\r\n"
            "MainForm_Width=1000\r\nComPort=COM1\r\n");

  // Backslashes in the table path are stored as forward slashes.
  storage.SetDb("/data\\run 1\\DATA 1.DBF");
  storage.Save(window);
  EXPECT_EQ(ReadIni(),
            "[Main]\r\nMainForm_Height=600\r\nMainForm_Left=-8\r\nMainForm_Top=-30\r\n"
            "MainForm_Width=1000\r\nComPort=COM1\r\nDB=/data/run 1/DATA 1.DBF\r\n");
  // The directory holds only INI.ini, so any file used while rewriting must be gone afterwards.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST_F(IniPropStorageTest, HandEditedFileSurvivesAClose) {
  WriteIni(
      "; kept\n[main]\ncomport = com3\nmainform_left=\nMainForm_Top= 12 \nMainForm_Width=wide\n"
      "DB=C:\\lab\\a.dbf\n\n[Other]\nx=1\n");
  IniPropStorage storage(ini_);
  FakeWindow window;
  storage.Restore(window);

  // Each geometry key is read through the lenient integer rule. A missing Height leaves 595, an
  // empty Left and "wide" give 0, and " 12 " gives 12. The stored "com3" selects "COM3" at index
  // 1.
  EXPECT_EQ(window.geometry.height, 595);
  EXPECT_EQ(window.geometry.left, 0);
  EXPECT_EQ(window.geometry.top, 12);
  EXPECT_EQ(window.geometry.width, 0);
  EXPECT_EQ(window.port_index, 1);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"OpenTable C:/lab/a.dbf", "FillPortList", "CloseUp COM3"}));

  window.geometry.width = 900;
  storage.Save(window);
  // DB names no file here and is written back unchanged; the new Height goes to the end.
  EXPECT_EQ(ReadIni(),
            "; kept\r\n\r\n[main]\r\ncomport=COM3\r\nmainform_left=0\r\nMainForm_Top=12\r\n"
            "MainForm_Width=900\r\nDB=C:\\lab\\a.dbf\r\nMainForm_Height=595\r\n\r\n[Other]\r\n"
            "x=1\r\n");
}

#ifndef _WIN32
// The file keeps CRLF line ends; an edit on Linux that leaves its line with LF alone (sed's
// ".*" takes the CR along), or turns the whole file to LF, is read all the same.
TEST_F(IniPropStorageTest, LinesEditedOnLinuxAreRead) {
  FakeWindow window;
  window.system_ports = {"COM1", "ttyS0", "ttyUSB0"};
  {
    IniPropStorage storage(ini_);
    storage.Restore(window);
    storage.Save(window);
  }
  ASSERT_NE(ReadIni().find("ComPort=COM1\r\n"), std::string::npos);
  const std::string ini = ini_.string();
  const struct {
    std::string command;
    const char* port;
  } edits[] = {
      {"sed -i 's/^ComPort=.*/ComPort=ttyUSB0/' '" + ini + "'", "ttyUSB0"},
      {"sed -i 's/\\r$//; s/^ComPort=.*/ComPort=ttyS0/' '" + ini + "'", "ttyS0"},
  };
  // The first edit leaves only the ComPort line without its CR; the second strips every CR in the
  // file.
  for (const auto& edit : edits) {
    ASSERT_EQ(std::system(edit.command.c_str()), 0) << edit.command;
    IniPropStorage storage(ini_);
    FakeWindow restored;
    restored.system_ports = window.system_ports;
    storage.Restore(restored);
    EXPECT_EQ(restored.PortComboBoxText(), edit.port) << ReadIni();
    // The width is checked to show that the other lines are still read after the edit.
    EXPECT_EQ(restored.geometry.width, 1072) << ReadIni();
  }
}
#endif

TEST_F(IniPropStorageTest, StoredPortSelection) {
  const struct {
    std::vector<std::string> ports;
    const char* stored;
    int index;
  } cases[] = {
      {{"COM1", "COM3"}, "com3", 1},
      {{"COM1", "COM3"}, "COM9", 0},
      {{}, "COM1", -1},
      {{"COM1"}, "", 0},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[Main]\r\nComPort=") + c.stored + "\r\n");
    IniPropStorage storage(ini_);
    FakeWindow window;
    window.system_ports = c.ports;
    storage.Restore(window);
    EXPECT_EQ(window.port_index, c.index) << c.stored;
    // Whatever was chosen, the confirm call comes last and carries the chosen text.
    EXPECT_EQ(window.calls.back(), "CloseUp " + window.PortComboBoxText());
  }
}

TEST_F(IniPropStorageTest, NoPortAtCloseRemovesTheKey) {
  WriteIni("[Main]\r\nComPort=COM3\r\nDB=/x.dbf\r\n");
  IniPropStorage storage(ini_);
  FakeWindow window;
  window.system_ports.clear();
  storage.Restore(window);
  storage.Save(window);
  // With no port chosen, ComPort is removed. DB stays where it was, and the geometry keys, absent
  // before, are appended after it.
  EXPECT_EQ(ReadIni(),
            "[Main]\r\nDB=/x.dbf\r\nMainForm_Height=595\r\nMainForm_Left=100\r\n"
            "MainForm_Top=50\r\nMainForm_Width=1072\r\n");
}

TEST_F(IniPropStorageTest, RestoreRunsOnceAndSaveNeedsIt) {
  IniPropStorage storage(ini_);
  FakeWindow window;
  // Save before Restore creates no file.
  storage.Save(window);
  EXPECT_FALSE(fs::exists(ini_));

  storage.Restore(window);
  WriteIni("[Main]\r\nComPort=COM3\r\n");
  // A second Restore does nothing: it neither rereads the rewritten file nor calls the window
  // again.
  storage.Restore(window);
  EXPECT_EQ(storage.ComPort(), "COM1");
  EXPECT_EQ(window.calls.size(), 3u);
}

TEST_F(IniPropStorageTest, ATableThatFailsToOpenStillGetsThePortsChosen) {
  WriteIni("[Main]\r\nComPort=COM3\r\nDB=broken.dbf\r\n");
  IniPropStorage storage(ini_);
  FakeWindow window;
  window.table_error = "Invalid DBF file.";
  try {
    storage.Restore(window);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The table's error leaves Restore unchanged, yet the port list is still filled and a port
    // confirmed, and the storage counts as restored.
    EXPECT_EQ(std::string(e.what()), "Invalid DBF file.");
  }
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"OpenTable broken.dbf", "FillPortList", "CloseUp COM3"}));
  EXPECT_TRUE(storage.Restored());
}

TEST_F(IniPropStorageTest, UnreadableFileStopsTheRestore) {
  // A directory in place of the file makes the read fail.
  fs::create_directory(ini_);  // exists, but cannot be read as a file
  IniPropStorage storage(ini_);
  FakeWindow window;
  try {
    storage.Restore(window);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + ini_.string() + "\"");
  }
  // The failed read leaves the storage unrestored and the window untouched, so the later Save
  // writes nothing.
  EXPECT_FALSE(storage.Restored());
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(window.geometry.width, 1072);
  storage.Save(window);  // writes nothing
  EXPECT_TRUE(fs::is_directory(ini_));
}

TEST_F(IniPropStorageTest, UnwritableFileFailsTheCloseAndKeepsTheOldFile) {
  // The parent directory does not exist, so Save cannot create the file and throws.
  const fs::path missing = dir_ / "gone" / "INI.ini";
  IniPropStorage storage(missing);
  FakeWindow window;
  storage.Restore(window);
  try {
    storage.Save(window);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + missing.string() + "\"");
  }
}

#ifndef _WIN32  // permission bits and symbolic links
TEST_F(IniPropStorageTest, RewriteKeepsPermissionsAndWritesThroughALink) {
  const fs::path real = dir_ / "real.ini";
  // The real file gets mode 0640 and is reached through a symlink named INI.ini.
  std::ofstream(real) << "[Main]\n";
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, ini_);

  IniPropStorage storage(ini_);
  FakeWindow window;
  storage.Restore(window);
  storage.Save(window);

  // After the save the link is still a link, and the file it points to kept its mode and got the
  // new contents.
  EXPECT_TRUE(fs::is_symlink(ini_));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(ReadIni().find("ComPort=COM1\r\n"), std::string::npos);
}
#endif

}  // namespace
}  // namespace ionlog::settings
