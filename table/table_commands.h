#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "table/measurement_table.h"

namespace ionlog::table {

// The window side of the table commands; the main window implements it.
class TableWindow {
 public:
  virtual ~TableWindow() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // Text of status panel 2: "12 records".
  virtual void ShowRecordCount(const std::string& text) = 0;
  // The stored value DB of the settings.
  virtual void StoreDb(const std::string& path) = 0;
  // Text of status panel 1: what the table wants the user to know ("Index file not written:
  // ..."). A window without a status bar may ignore it.
  virtual void ShowTableStatus(const std::string& /*text*/) {}
};

inline constexpr std::string_view kIndexNotWrittenStatus = "Index file not written: ";

// Where default tables go and what time it is.
struct TableEnvironment {
  std::filesystem::path executableFolder;  // folder of the program's executable
  std::filesystem::path documentsFolder;   // the user's documents folder (fallback)
  std::function<std::tm()> now;            // local date and time
  std::string languageDriver;              // driver name of new level-7 tables

  // The running program's: its executable's folder, the user's documents folder, the local
  // clock, the user's locale.
  static TableEnvironment System();
};

// The commands of the measurement table on the window's TargetDbf: NewTable, OpenTable,
// CloseTable, CopyTable and the after-post and after-delete steps, wired as the table's
// handlers by the constructor.
class TableCommands {
 public:
  TableCommands(MeasurementTable& target, TableWindow& window,
                TableEnvironment environment = TableEnvironment::System());
  ~TableCommands();
  TableCommands(const TableCommands&) = delete;
  TableCommands& operator=(const TableCommands&) = delete;

  // Creates a measurement table at path (the default location when empty) and opens it.
  void NewTable(const std::string& path);
  // Closes the open table and opens the file at path when there is one.
  void OpenTable(const std::string& path);
  void CloseTable();
  // Writes a level-3 copy of the open table to path and opens the copy.
  void CopyTable(const std::string& path);

  void TargetDbfAfterPost();
  void TargetDbfAfterDelete();

  // Before a result is appended: when the next row number no longer fits the open table's N
  // field, acquisition goes on in the next table of the series (made as NewTable makes it),
  // which refuses the keys stored in the table before it. Returns true when it switched.
  bool ContinueWhenFull();

  // "<folder>/Data DD mm yyyy hh nn ss/DATA 1.DBF", the folder created: beside the
  // executable, or under the documents folder when the executable's folder is not writable.
  std::filesystem::path DefaultTablePath() const;

 private:
  // A table written at path would share the open table's index file: refused before anything
  // is written.
  void RefuseTheOpenIndex(const std::filesystem::path& path) const;

  MeasurementTable& target_;
  TableWindow& window_;
  TableEnvironment environment_;
};

// The next table of a series beside path: the stem without a trailing number, a blank and the
// smallest n >= 2 for which neither the table nor its index file exists in any letter case;
// the extension stays ("DATA 1.DBF" -> "DATA 2.DBF", "run.dbf" -> "run 2.dbf").
std::filesystem::path NextTableInSeries(const std::filesystem::path& path);

inline constexpr std::string_view kTableFullStatus = "Table full: continued in ";

// Creates an empty measurement table file (level 7, the twelve fields).
void CreateMeasurementTable(const std::filesystem::path& path, const std::string& languageDriver);

}  // namespace ionlog::table
