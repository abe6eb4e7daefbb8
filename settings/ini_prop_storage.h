#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ionlog::settings {

class IniPropStorage;

// Position and size of the main window, in screen pixels.
struct WindowGeometry {
  int height = 0;
  int left = 0;
  int top = 0;
  int width = 0;
};

// What the settings need of the main window. The window implements this interface; its two
// handlers are one-liners over the standard steps below:
//
//   void IniPropStorage1RestoreProperties(IniPropStorage& s) override {
//     settings::RestoreProperties(s, *this);
//   }
//   void IniPropStorage1SavingProperties(IniPropStorage& s) override {
//     settings::SavingProperties(s, *this);
//   }
class SettingsWindow {
 public:
  virtual ~SettingsWindow() = default;

  virtual WindowGeometry Geometry() const = 0;
  virtual void SetGeometry(const WindowGeometry& geometry) = 0;

  // Opens the table file at `path` when it exists (and stores the path back as Db()).
  virtual void OpenTable(const std::string& path) = 0;
  // Rebuilds the port list from the system; leaves no port chosen.
  virtual void FillPortList() = 0;
  // The entries of PortComboBox, in list order.
  virtual std::vector<std::string> PortList() const = 0;
  // Selects entry `index` of PortComboBox; -1 selects none.
  virtual void SetPortIndex(int index) = 0;
  // The port shown in PortComboBox; empty when none is chosen.
  virtual std::string PortComboBoxText() const = 0;
  // Marks the Ports menu item of the port shown in PortComboBox.
  virtual void PortComboBoxCloseUp() = 0;

  // Run after the values are restored and before they are saved; the argument is not used.
  virtual void IniPropStorage1RestoreProperties(IniPropStorage& sender) = 0;
  virtual void IniPropStorage1SavingProperties(IniPropStorage& sender) = 0;
};

// The settings storage IniPropStorage1: the stored values ComPort and DB in memory, the file
// "INI.ini" (relative, so in the working directory) and the window geometry keys of section Main.
//
// The window calls Restore(*this) on its first show and Save(*this) on each close; both throw
// FileError ("Unable to open file ..." / "Unable to create file ...") for the error dialog.
// OpenTable calls SetDb(path) after every successful open.
class IniPropStorage {
 public:
  explicit IniPropStorage(std::filesystem::path file = "INI.ini");

  // Reads the file (a missing one is empty), applies ComPort, DB and the geometry, marks the
  // settings restored and calls window.IniPropStorage1RestoreProperties. Runs once; later calls
  // do nothing. An unreadable file throws before anything is applied, and leaves the settings
  // unrestored so that Save then writes nothing.
  void Restore(SettingsWindow& window);

  // When restored: reads the file as it is now, calls window.IniPropStorage1SavingProperties,
  // writes geometry, ComPort and DB into it (empty values remove their keys) and replaces the
  // file. Otherwise does nothing.
  void Save(SettingsWindow& window);

  bool Restored() const { return restored_; }

  const std::string& ComPort() const { return com_port_; }
  void SetComPort(std::string port) { com_port_ = std::move(port); }

  // The path of the table file last opened, with the platform's directory separators.
  const std::string& Db() const { return db_; }
  void SetDb(std::string_view path);

  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
  std::string com_port_ = "COM1";
  std::string db_;
  bool restored_ = false;
};

// The standard after-restore step: opens the table named by DB, rebuilds the port list and
// selects the stored port (letter case ignored; the first entry when it is not listed, none when
// the list is empty), then runs PortComboBoxCloseUp. A table that fails to open does not stop
// the port steps; its error is raised after them.
void RestoreProperties(const IniPropStorage& storage, SettingsWindow& window);

// The standard before-save step: ComPort := the port shown in PortComboBox.
void SavingProperties(IniPropStorage& storage, const SettingsWindow& window);

}  // namespace ionlog::settings
