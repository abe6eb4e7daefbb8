#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "table/dbf_file.h"
#include "table/index_writer.h"
#include "table/key_index.h"

namespace ionlog::table {

// The twelve fields of a measurement table, in their order.
const std::vector<DbfFieldDef>& MeasurementFields();

// The unique key "Id" of a measurement table.
inline constexpr std::string_view kKeyIndexName = "Id";
inline constexpr std::string_view kKeyExpression = "VALUE+UNIT+T+DATE+TIME+NNOTE";

// Positions of the key fields in a table file, in the key's order. Throws EDbfError "Index
// based on unknown field ..." for a key field the file lacks.
std::vector<int> KeyFieldIndexes(const DbfFile& file);
// Appends the key of a raw record (deletion flag included): the key fields' stored bytes at
// their full length, in order.
void AppendRecordKey(const std::vector<DbfField>& fields, const std::vector<int>& keyFields,
                     std::string_view record, std::string& key);

// Checks, without changing or locking it, that the file would open as a measurement table:
// throws what Open or the key index would ("Invalid DBF file.", "Index based on unknown field
// ...") so a table can be refused before the one open now is closed.
void CheckMeasurementFile(const std::filesystem::path& path);

// Messages of the dataset.
inline constexpr std::string_view kInactiveDatasetMessage =
    "Operation cannot be performed on an inactive dataset";
inline constexpr std::string_view kNotEditingMessage = "Dataset not in edit or insert mode";

// An open with its index that was called off before it ended.
class LoadCancelled : public std::runtime_error {
 public:
  LoadCancelled() : std::runtime_error("Table load cancelled") {}
};

// What an indexed open is told and asked while it reads the rows.
struct LoadControl {
  const std::atomic<bool>* cancel = nullptr;  // once true, the open stops with LoadCancelled
  std::function<void(std::uint32_t done, std::uint32_t total)> progress;
};

enum class DatasetState { kInactive, kBrowse, kEdit, kInsert };

class MeasurementTable;

// A field of the open table, reached by name or position; reads and writes the current row.
class TableField {
 public:
  const std::string& Name() const;
  const DbfField& Definition() const;
  bool IsNumber() const;  // "N" or "F": the value is a number
  bool IsNull() const;    // all blanks

  // Stored value; a blank number field gives 0.
  std::int64_t AsInteger() const;
  double AsFloat() const;
  std::string AsText() const;

  // Need the edit or insert state.
  void SetAsInteger(std::int64_t value);
  void SetAsText(std::string_view text);
  void Clear();

 private:
  friend class MeasurementTable;
  TableField(MeasurementTable* table, int index) : table_(table), index_(index) {}
  MeasurementTable* table_;
  int index_;
};

// The dataset over one table file (the window's TargetDbf, the copy's DestDbf): a cursor over
// the rows in physical order, one row in editing at a time, the in-memory distinct index "Id"
// and nested pauses of the display. Runs on one thread.
class MeasurementTable {
 public:
  // What the grid is told about.
  enum class Change {
    kData,    // rows, their contents or the open state changed, or the last pause ended
    kCursor,  // only the current row moved
  };
  using Listener = std::function<void(Change)>;
  using FileOpener =
      std::function<std::unique_ptr<FileDevice>(const std::filesystem::path&, OpenMode)>;

  MeasurementTable();
  ~MeasurementTable();
  MeasurementTable(const MeasurementTable&) = delete;
  MeasurementTable& operator=(const MeasurementTable&) = delete;

  // --- open and close -------------------------------------------------------------------
  // Opens the file in exclusive mode, without pack or index (OpenTable adds these); the
  // after-open handler runs. Errors: "Open: file not found: ...", "Unable to open file ...",
  // "Invalid DBF file." and the field-count message; the table stays closed.
  void Open(const std::filesystem::path& path);
  // Open, pack and CreateKeyIndex in one read of the rows: the keys are gathered as the rows
  // go by, sorted once, and the index file is written once. A table without a key field is
  // left open and packed, and "Index based on unknown field ..." is thrown. May run on a
  // thread of its own for a table that no listener watches yet (see TakeOver).
  void OpenIndexed(const std::filesystem::path& path, const LoadControl& control = {});
  // This table (closed, on its own thread) takes over what other opened on another thread;
  // other is left closed. The after-open handler and the listeners run as for Open.
  void TakeOver(MeasurementTable& other);
  // Writes the index file and the header and releases the file. Drops a row in editing.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  const std::filesystem::path& Path() const;
  const DbfFile& File() const;  // needs an open table
  // Removes the rows marked deleted (one pass through a temporary file) and rebuilds the
  // index. The cursor stays on the same row, or the next one that is left.
  void Pack();
  // Creates the distinct index "Id" over the key fields and fills it from the rows; a repeated
  // key is left out silently. "Index based on unknown field "%s"." when a key field is missing.
  void CreateKeyIndex();
  // Refills every index from the rows and writes the index file.
  void RebuildIndexes();
  bool HasKeyIndex() const { return hasKeyIndex_; }
  // Keys of an earlier table of the same series: a post with one of them is refused as if the
  // key were stored here. Dropped when the table closes.
  void CarryKeys(std::vector<std::string> keys);
  std::vector<std::string> CarriedKeys() const;
  // The index as the index file stores it (keys sorted bytewise).
  std::vector<std::pair<std::string, std::uint32_t>> KeyIndexEntries() const;
  // Bytes the in-memory index holds (for the benchmarks).
  std::size_t KeyIndexBytes() const { return keys_.MemoryBytes(); }

  // --- rows -------------------------------------------------------------------------------
  std::uint32_t RecordCount() const;
  // 1-based record number of the current row; 0 when the table is empty or closed.
  std::uint32_t RecNo() const;
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves to the k-th row of the walking order (1-based, clamped to the rows there are); in
  // physical order, the row with record number k.
  void MoveTo(std::uint32_t k);
  bool Eof() const;
  bool Bof() const;

  // The texts of every field of the k-th row of the walking order (as for MoveTo), as AsText
  // gives them, without moving the cursor; the row in editing shows its edited values.
  std::vector<std::string> RowTexts(std::uint32_t k) const;

  // --- fields -----------------------------------------------------------------------------
  int FieldCount() const;
  // "Field not found : "%s"" for a name the table lacks (letter case ignored).
  TableField FieldByName(std::string_view name);
  std::optional<TableField> FindField(std::string_view name);
  TableField Fields(int position);

  // --- editing ----------------------------------------------------------------------------
  DatasetState State() const;
  // A new blank row at the end, in the insert state (posts a pending edit first).
  void Append();
  // The current row into the edit state.
  void Edit();
  // Writes the row in editing after the key check, then the after-post handler runs.
  // On a key violation nothing is written and the row stays in editing.
  void Post();
  void Cancel();
  // Marks the current row deleted and writes it; then the after-delete handler runs.
  void Delete();
  // Deletes the current row and every row after it as one step: the rows left, their N
  // values and the count shown afterwards are those of deleting them one by one, with one
  // pack instead of one per row. The after-delete handler runs once.
  void DeleteToEnd();
  // Appends a copy of every row of source, in source's walking order, each field that has a
  // value as its text (as posting each row would write it), in slices of about a megabyte,
  // then creates the key index (as CreateKeyIndex, the index file written once) when
  // withKeyIndex is set or this table has an index. A row whose key an earlier one holds stops
  // the copy with the key-violation message, the rows before it kept and indexed.
  void AppendCopiesOf(MeasurementTable& source, bool withKeyIndex = false);

  // --- index selection --------------------------------------------------------------------
  // Activates the index whose key expression equals text (letter case and surrounding blanks
  // ignored): the rows are then walked in key order. Any other text (also "Id"): physical
  // order. The key check of Post never depends on it.
  void SelectIndexByKeyFields(std::string_view text);
  bool IndexActive() const { return indexActive_; }

  // --- display and events -----------------------------------------------------------------
  void DisableControls();
  // Ends one pause; the last one tells every listener that the data changed.
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // Listeners hear of changes while no pause is in force. Returns an id for RemoveListener.
  int AddListener(Listener listener);
  void RemoveListener(int id);

  void SetAfterOpen(std::function<void()> handler) { afterOpen_ = std::move(handler); }
  void SetAfterPost(std::function<void()> handler) { afterPost_ = std::move(handler); }
  void SetAfterDelete(std::function<void()> handler) { afterDelete_ = std::move(handler); }
  // Told why the index file could not be written (a full disk): the table stays usable, its
  // index lives in memory and the old file stays as it was. Runs on the table's thread.
  void SetIndexWriteFailed(std::function<void(const std::string&)> handler) {
    indexWriteFailed_ = std::move(handler);
  }
  // The index file writer of the open table (tests shorten its pauses); null without index.
  IndexWriter* IndexFileWriter() { return indexWriter_.get(); }
  // How files are opened (tests hand in failing devices). Default: the real file system.
  void SetFileOpener(FileOpener opener) { opener_ = std::move(opener); }

 private:
  friend class TableField;
  void RequireOpen() const;
  void RequireEditing() const;
  void CheckBrowse();
  void Notify(Change change);
  std::uint32_t Rows() const;
  std::uint32_t RecordAt(std::uint32_t position) const;
  void LoadCurrent();
  void ReloadCurrent();
  const std::string& FieldSource() const;
  std::string KeyOf(std::string_view record) const;
  void KeyInto(std::string_view record, std::string& key) const;
  void OpenFile(const std::filesystem::path& path);
  void EnterBrowse();
  // Key fields and length of the open file; throws for a field it lacks.
  void ResolveKeyFields();
  void StartIndexWriter();
  // One pass over the rows: the keys (when resolved) into a sealed block; true when a row
  // marked deleted was seen.
  bool ScanRows(const LoadControl& control, KeyBlock* keys) const;
  void FillKeyIndex();
  void WriteIndex();
  // The writer is told every key again; written now or in its turn.
  void ResetIndexFile(bool now);
  void ReportIndexFailure(const std::optional<std::string>& reason);
  const std::vector<std::uint32_t>& Order() const;
  // Takes the keys of the records drop picks out of the index.
  [[noreturn]] void ThrowKeyViolation(const std::string& key, std::uint32_t holder) const;
  void ForgetKeys(const std::function<bool(std::uint32_t record)>& drop);

  std::unique_ptr<DbfFile> file_;
  FileOpener opener_;
  DatasetState state_ = DatasetState::kInactive;
  std::uint32_t position_ = 0;  // 1-based place of the current row in the walking order
  bool eof_ = true;
  bool bof_ = true;
  std::string record_;              // the current row as stored
  std::uint32_t recordLoaded_ = 0;  // the record record_ holds; 0 when none
  std::string editBuffer_;          // the row in editing

  bool hasKeyIndex_ = false;
  bool indexFresh_ = false;  // the index is what a rebuild from the rows would give
  std::vector<int> keyFields_;
  int keyLength_ = 0;
  KeyIndex keys_;  // key -> record holding it
  std::shared_ptr<const KeyBlock> carriedKeys_;
  bool indexActive_ = false;
  mutable std::vector<std::uint32_t> order_;  // records in key order while the index is active
  mutable bool orderValid_ = false;

  int disableCount_ = 0;
  int nextListenerId_ = 1;
  std::map<int, Listener> listeners_;
  std::function<void()> afterOpen_;
  std::function<void()> afterPost_;
  std::function<void()> afterDelete_;
  std::function<void(const std::string&)> indexWriteFailed_;
  std::unique_ptr<IndexWriter> indexWriter_;
};

}  // namespace ionlog::table
