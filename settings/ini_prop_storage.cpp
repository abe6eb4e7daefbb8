/*
 * Keeps the window's settings in section Main of an INI file. Restore loads the file once, applies
 * ComPort, DB and whichever geometry keys exist, then hands control to the window's restore
 * handler. Save rereads the file, lets the window's saving handler update ComPort, and writes
 * geometry, port and DB back. The restored_ flag links the two, so Save writes nothing until
 * Restore has read the file. RestoreProperties and SavingProperties are the steps those handlers
 * run.
 */
#include "settings/ini_prop_storage.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "settings/ini_file.h"
#include "settings/int_text.h"
#include "settings/path_separators.h"

namespace ionlog::settings {
namespace {

constexpr std::string_view kSection = "Main";
constexpr std::string_view kHeight = "MainForm_Height";
constexpr std::string_view kLeft = "MainForm_Left";
constexpr std::string_view kTop = "MainForm_Top";
constexpr std::string_view kWidth = "MainForm_Width";
constexpr std::string_view kComPort = "ComPort";
constexpr std::string_view kDb = "DB";

// True when the key is there.
bool ReadInt(const IniFile& ini, std::string_view key, int& value) {
  const std::optional<std::string> text = ini.Read(kSection, key);
  // A key with non-numeric text still counts as stored and sets the field to 0.
  if (text) value = IntOrZero(*text);
  return text.has_value();
}

bool SamePort(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

IniPropStorage::IniPropStorage(std::filesystem::path file) : file_(std::move(file)) {}

void IniPropStorage::SetDb(std::string_view path) {
  db_ = ToPlatformSeparators(path);
}

void IniPropStorage::Restore(SettingsWindow& window) {
  if (restored_) return;
  const IniFile ini = IniFile::Load(file_);

  // Missing keys fall back to "COM1" and an empty table path.
  com_port_ = ini.Read(kSection, kComPort).value_or("COM1");
  db_ = ini.Read(kSection, kDb).value_or("");

  WindowGeometry geometry = window.Geometry();
  bool stored = ReadInt(ini, kHeight, geometry.height);
  // ReadInt stands left of ||, so every key is read even after an earlier one was found.
  stored = ReadInt(ini, kLeft, geometry.left) || stored;
  stored = ReadInt(ini, kTop, geometry.top) || stored;
  stored = ReadInt(ini, kWidth, geometry.width) || stored;
  // Without stored values the window is left alone: writing its own geometry back would pin it
  // before the system has placed it.
  if (stored) window.SetGeometry(geometry);

  // The flag is set before the handler runs, so an exception from the handler still leaves Save
  // enabled.
  restored_ = true;
  window.IniPropStorage1RestoreProperties(*this);
}

void IniPropStorage::Save(SettingsWindow& window) {
  if (!restored_) return;
  // Rereading here keeps lines written to the file since Restore, such as other sections.
  IniFile ini = IniFile::Load(file_);
  // The handler runs before the values are taken, so the port it sets is the one written.
  window.IniPropStorage1SavingProperties(*this);

  const WindowGeometry geometry = window.Geometry();
  ini.Write(kSection, kHeight, std::to_string(geometry.height));
  ini.Write(kSection, kLeft, std::to_string(geometry.left));
  ini.Write(kSection, kTop, std::to_string(geometry.top));
  ini.Write(kSection, kWidth, std::to_string(geometry.width));
  ini.Write(kSection, kComPort, com_port_);
  // An empty db_ removes the DB key rather than writing "DB=".
  ini.Write(kSection, kDb, db_);
  ini.Save(file_);
}

void RestoreProperties(const IniPropStorage& storage, SettingsWindow& window) {
  // A table that does not open must not cost the port list: without it the next start would
  // open no port at all. Its error is raised once the ports are in place.
  std::exception_ptr tableError;
  try {
    // The path is converted again, so one stored with backslashes opens on this platform.
    window.OpenTable(ToPlatformSeparators(storage.Db()));
  } catch (...) {
    tableError = std::current_exception();
  }
  window.FillPortList();

  const std::vector<std::string> ports = window.PortList();
  const auto match = std::find_if(ports.begin(), ports.end(), [&](const std::string& p) {
    return SamePort(p, storage.ComPort());
  });
  if (match != ports.end()) {
    window.SetPortIndex(static_cast<int>(match - ports.begin()));
  } else {
    // Stored "com3" selects a listed "COM3" at its index; an unlisted port falls back to entry 0,
    // an empty list to no selection.
    window.SetPortIndex(ports.empty() ? -1 : 0);
  }
  window.PortComboBoxCloseUp();
  if (tableError) std::rethrow_exception(tableError);
}

void SavingProperties(IniPropStorage& storage, const SettingsWindow& window) {
  storage.SetComPort(window.PortComboBoxText());
}

}  // namespace ionlog::settings
