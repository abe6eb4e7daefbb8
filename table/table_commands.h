#pragma once

#include <atomic>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A table being opened on a thread of its own: the rows are read, packed and indexed there
// while the window stays responsive; TableCommands::FinishOpen hands it to the open table.
class PendingOpen {
 public:
  ~PendingOpen();  // cancels and waits
  PendingOpen(const PendingOpen&) = delete;
  PendingOpen& operator=(const PendingOpen&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  bool Done() const { return done_.load(); }
  // Rows read so far and all there are (0 of 0 until the file is open).
  std::pair<std::uint32_t, std::uint32_t> Progress() const;
  // Stops the reading at its next slice and waits for the thread; the file is released.
  void Cancel();
  // Waits for the thread to end.
  void Wait();

 private:
  friend class TableCommands;
  PendingOpen(std::filesystem::path path, std::function<void()> done);

  std::filesystem::path path_;
  MeasurementTable table_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::atomic<std::uint32_t> rowsDone_{0};
  std::atomic<std::uint32_t> rowsTotal_{0};
  std::exception_ptr error_;
  std::vector<std::string> indexFailures_;
  std::thread thread_;
};

// How the open table came to be open, for those that keep something per table (the publisher's
// mark): made empty, made empty as the next of a full table's series, or opened as it was.
enum class TableOrigin { kNew, kContinued, kOpened };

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
  // OpenTable in two steps, for big tables: what can be refused at once is refused (the open
  // table stays), then the open table is closed and the file is read on a thread of its own.
  // done runs on that thread when it ends; the caller then calls FinishOpen on its own
  // thread. Null when there is nothing to read (no file at path: as OpenTable).
  std::unique_ptr<PendingOpen> BeginOpen(const std::string& path, std::function<void()> done);
  // Waits for the read to end and makes its table the open one, shown as OpenTable shows it;
  // an error of the read is thrown here, with no table open.
  void FinishOpen(PendingOpen& pending);
  void CloseTable();
  // Writes a level-3 copy of the open table to path and opens the copy.
  void CopyTable(const std::string& path);
  // CopyTable's first step: the copy written, with its index file, and closed.
  void WriteTableCopy(const std::string& path);

  void TargetDbfAfterPost();
  void TargetDbfAfterDelete();

  // Told each time a table becomes the open one, after it is open and before any row is
  // stored in it.
  void SetTableOpened(std::function<void(const std::filesystem::path&, TableOrigin)> handler) {
    tableOpened_ = std::move(handler);
  }
  // Told before the open table is closed (by another being opened or made, too).
  void SetTableClosing(std::function<void(const std::filesystem::path&)> handler) {
    tableClosing_ = std::move(handler);
  }
  // Told when a copy of the open table (from) has been written at to.
  void SetTableCopied(
      std::function<void(const std::filesystem::path&, const std::filesystem::path&)> handler) {
    tableCopied_ = std::move(handler);
  }
  // Told before the open table is packed after a delete: its deleted rows are still in the
  // file, marked, and their records keep their numbers until the pack.
  void SetBeforePack(std::function<void(const std::filesystem::path&)> handler) {
    beforePack_ = std::move(handler);
  }
  // Told after that pack, whether or not it succeeded, with the rows the table holds then.
  void SetAfterPack(std::function<void(const std::filesystem::path&, std::uint32_t)> handler) {
    afterPack_ = std::move(handler);
  }

  // Before a result is appended: when the next row number no longer fits the open table's N
  // field, acquisition goes on in the next table of the series (made as NewTable makes it),
  // which refuses the keys stored in the table before it. Returns true when it switched.
  bool ContinueWhenFull();

  // "<folder>/Data DD mm yyyy hh nn ss/DATA 1.DBF" in NewTableFolder, the folder created.
  std::filesystem::path DefaultTablePath() const;
  // Where new tables go, and where File -> New and Open start: beside the program when its
  // folder is writable and no system location (a portable copy), else the documents folder.
  std::filesystem::path NewTableFolder() const;

 private:
  // A table written at path would share the open table's index file: refused before anything
  // is written.
  void RefuseTheOpenIndex(const std::filesystem::path& path) const;
  // False (the caption blanked, no table open) when there is no file at path; throws when the
  // file would be refused; otherwise the open table is closed.
  bool PrepareOpen(const std::string& path);
  void ShowOpened(const std::string& path);

  void TellOpened(TableOrigin origin);
  void CloseOpen();

  MeasurementTable& target_;
  TableWindow& window_;
  TableEnvironment environment_;
  std::function<void(const std::filesystem::path&, TableOrigin)> tableOpened_;
  std::function<void(const std::filesystem::path&)> tableClosing_;
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> tableCopied_;
  std::function<void(const std::filesystem::path&)> beforePack_;
  std::function<void(const std::filesystem::path&, std::uint32_t)> afterPack_;
  bool newTable_ = false;    // NewTable is opening the table it made
  bool continuing_ = false;  // ContinueWhenFull is making the next table
};

// The next table of a series beside path: the stem without a trailing number, a blank and the
// smallest n >= 2 for which neither the table nor its index file exists in any letter case;
// the extension stays ("DATA 1.DBF" -> "DATA 2.DBF", "run.dbf" -> "run 2.dbf").
std::filesystem::path NextTableInSeries(const std::filesystem::path& path);

// The tables of path's series that exist, oldest first: path itself, then the tables
// NextTableInSeries names after it ("DATA 1.DBF", "DATA 2.DBF", ... up to the highest number
// that exists, in any letter case). The last one is the newest.
std::vector<std::filesystem::path> SeriesTables(const std::filesystem::path& path);

// The unique keys of the rows of a table file, read without locking it (a series' earlier
// tables, whose keys the newest one carries). Throws EDbfError when it cannot be read.
std::vector<std::string> ReadTableKeys(const std::filesystem::path& path);

inline constexpr std::string_view kTableFullStatus = "Table full: continued in ";

// Creates an empty measurement table file (level 7, the twelve fields).
void CreateMeasurementTable(const std::filesystem::path& path, const std::string& languageDriver);

}  // namespace ionlog::table
