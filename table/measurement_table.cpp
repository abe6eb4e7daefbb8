#include "table/measurement_table.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "table/dbf_error.h"
#include "table/index_file.h"

namespace ionlog::table {
namespace {

constexpr std::string_view kEmptyDatasetMessage =
    "Cannot perform this operation on an empty dataset";

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::filesystem::path IndexPathOf(const std::filesystem::path& path) {
  return std::filesystem::path(path).replace_extension(".mdx");
}

}  // namespace

const std::vector<DbfFieldDef>& MeasurementFields() {
  static const std::vector<DbfFieldDef> fields{
      {"N", 'N', 5, 0},     {"NDEV", 'N', 5, 0}, {"MODE", 'N', 5, 0},   {"CHAN", 'N', 5, 0},
      {"UNIT", 'C', 25, 0}, {"ION", 'C', 25, 0}, {"VALUE", 'C', 25, 0}, {"T", 'C', 25, 0},
      {"TIME", 'C', 8, 0},  {"DATE", 'C', 8, 0}, {"NOTE", 'C', 255, 0}, {"NNOTE", 'C', 5, 0},
  };
  return fields;
}

void CheckMeasurementFile(const std::filesystem::path& path) {
  auto device = OpenFileForInspection(path);
  if (!device) throw EDbfError("Unable to open file \"" + path.string() + "\"");
  // A shared open reads and checks the header and writes nothing.
  const auto file = DbfFile::Open(std::move(device), path, OpenMode::kShared);
  std::string_view rest = kKeyExpression;
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    const std::string_view name = rest.substr(0, plus);
    if (file->FieldIndex(name) < 0) {
      throw EDbfError("Index based on unknown field \"" + std::string(name) + "\".");
    }
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
  }
}

// --- TableField --------------------------------------------------------------------------

const DbfField& TableField::Definition() const {
  table_->RequireOpen();
  const auto& fields = table_->file_->Fields();
  // A field kept from a table that has since been closed or replaced.
  if (static_cast<std::size_t>(index_) >= fields.size()) {
    throw EDbfError("Field index out of range: " + std::to_string(index_));
  }
  return fields[static_cast<std::size_t>(index_)];
}

const std::string& TableField::Name() const {
  return Definition().name;
}

bool TableField::IsNumber() const {
  return IsNumberField(Definition());
}

bool TableField::IsNull() const {
  return FieldIsNull(table_->FieldSource(), Definition());
}

std::int64_t TableField::AsInteger() const {
  return FieldInteger(table_->FieldSource(), Definition()).value_or(0);
}

double TableField::AsFloat() const {
  return FieldNumber(table_->FieldSource(), Definition()).value_or(0.0);
}

std::string TableField::AsText() const {
  return FieldText(table_->FieldSource(), Definition());
}

void TableField::SetAsInteger(std::int64_t value) {
  table_->RequireEditing();
  SetFieldInteger(table_->editBuffer_, Definition(), value);
}

void TableField::SetAsText(std::string_view text) {
  table_->RequireEditing();
  SetFieldText(table_->editBuffer_, Definition(), text);
}

void TableField::Clear() {
  table_->RequireEditing();
  SetFieldNull(table_->editBuffer_, Definition());
}

// --- MeasurementTable: open and close ----------------------------------------------------

MeasurementTable::MeasurementTable() = default;

MeasurementTable::~MeasurementTable() {
  try {
    Close();
  } catch (const std::exception&) {
    // The file is released all the same; the index file is rebuilt at the next open.
  }
}

void MeasurementTable::RequireOpen() const {
  if (!file_) throw EDbfError(std::string(kInactiveDatasetMessage));
}

void MeasurementTable::RequireEditing() const {
  RequireOpen();
  if (state_ != DatasetState::kEdit && state_ != DatasetState::kInsert) {
    throw EDbfError(std::string(kNotEditingMessage));
  }
}

const std::filesystem::path& MeasurementTable::Path() const {
  RequireOpen();
  return file_->Path();
}

const DbfFile& MeasurementTable::File() const {
  RequireOpen();
  return *file_;
}

void MeasurementTable::Open(const std::filesystem::path& path) {
  Close();
  if (opener_) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      throw EDbfError("Open: file not found: \"" + path.string() + "\".");
    }
    auto device = opener_(path, OpenMode::kExclusive);
    if (!device) throw EDbfError("Unable to open file \"" + path.string() + "\"");
    file_ = DbfFile::Open(std::move(device), path, OpenMode::kExclusive);
  } else {
    file_ = DbfFile::Open(path, OpenMode::kExclusive);
  }
  state_ = DatasetState::kBrowse;
  position_ = Rows() > 0 ? 1 : 0;
  bof_ = true;
  eof_ = Rows() == 0;
  ReloadCurrent();
  if (afterOpen_) afterOpen_();
  Notify(Change::kData);
}

void MeasurementTable::Close() {
  if (!file_) return;
  // The table is closed whatever fails on the way; the first failure is still reported.
  std::exception_ptr failure;
  if (indexWriter_) {
    // Only what changed since the last write; a failure keeps the old file and is told, but
    // does not keep the table from closing.
    ReportIndexFailure(indexWriter_->Flush());
    indexWriter_.reset();
  }
  try {
    file_->Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  file_.reset();
  editBuffer_.clear();
  record_.clear();
  recordLoaded_ = 0;
  state_ = DatasetState::kInactive;
  position_ = 0;
  eof_ = bof_ = true;
  hasKeyIndex_ = indexFresh_ = indexActive_ = orderValid_ = false;
  keyIndex_.clear();
  carriedKeys_.clear();
  keyFields_.clear();
  order_.clear();
  Notify(Change::kData);
  if (failure) std::rethrow_exception(failure);
}

void MeasurementTable::Pack() {
  RequireOpen();
  CheckBrowse();
  std::uint32_t follow = RecNo();
  const std::uint32_t before = file_->RecordCount();
  const std::uint32_t after = file_->Pack(&follow);
  if (after != before) {
    indexFresh_ = false;
    orderValid_ = false;
  }
  if (hasKeyIndex_) {
    FillKeyIndex();
    WriteIndex();
  }
  if (indexActive_) {
    position_ = Rows() > 0 ? 1 : 0;
  } else if (after != before) {
    position_ = follow;
  }
  eof_ = Rows() == 0;
  bof_ = Rows() == 0;
  ReloadCurrent();
  Notify(Change::kData);
}

void MeasurementTable::CreateKeyIndex() {
  RequireOpen();
  std::vector<int> fields;
  std::string_view rest = kKeyExpression;
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    const std::string_view name = rest.substr(0, plus);
    const int index = file_->FieldIndex(name);
    if (index < 0) throw EDbfError("Index based on unknown field \"" + std::string(name) + "\".");
    fields.push_back(index);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
  }
  keyFields_ = std::move(fields);
  keyLength_ = 0;
  for (int index : keyFields_)
    keyLength_ += file_->Fields()[static_cast<std::size_t>(index)].length;
  hasKeyIndex_ = true;
  // Longer keys than the index file can hold (fields widened by another program) keep the
  // index in memory only; it is rebuilt from the rows at every open in any case.
  indexWriter_.reset();
  if (keyLength_ <= kMaxIndexKeyLength) {
    IndexTagData tag;
    tag.name = Upper(kKeyIndexName);
    tag.expression = std::string(kKeyExpression);
    tag.keyLength = keyLength_;
    tag.distinct = true;
    indexWriter_ = std::make_unique<IndexWriter>(IndexPathOf(file_->Path()), std::move(tag));
  }
  FillKeyIndex();
  file_->SetIndexFlag(true);
  WriteIndex();
}

void MeasurementTable::CarryKeys(std::vector<std::string> keys) {
  RequireOpen();
  for (auto& key : keys) carriedKeys_.insert(std::move(key));
}

std::vector<std::string> MeasurementTable::CarriedKeys() const {
  return {carriedKeys_.begin(), carriedKeys_.end()};
}

void MeasurementTable::RebuildIndexes() {
  RequireOpen();
  if (!hasKeyIndex_ || indexFresh_) return;
  FillKeyIndex();
  WriteIndex();
}

std::string MeasurementTable::KeyOf(std::string_view record) const {
  std::string key;
  key.reserve(static_cast<std::size_t>(keyLength_));
  for (int index : keyFields_) {
    const DbfField& field = file_->Fields()[static_cast<std::size_t>(index)];
    key.append(record.substr(static_cast<std::size_t>(field.offset),
                             static_cast<std::size_t>(field.length)));
  }
  return key;
}

void MeasurementTable::FillKeyIndex() {
  keyIndex_.clear();
  // The count comes from the file size: a damaged file can claim a billion rows. Reserve for
  // a realistic table and let the index grow with the keys it really gets.
  keyIndex_.reserve(std::min<std::size_t>(file_->RecordCount(), 1u << 20));
  const auto length = static_cast<std::size_t>(file_->RecordLength());
  std::string chunk;
  for (std::uint32_t k = 1; k <= file_->RecordCount();) {
    const std::uint32_t count = std::min(file_->RecordsPerChunk(), file_->RecordCount() - k + 1);
    file_->ReadRecords(k, count, chunk);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string_view record(chunk.data() + i * length, length);
      // The first row with a key holds it; later rows with the same key stay out of the index.
      if (record[0] != kDeletedFlag) keyIndex_.try_emplace(KeyOf(record), k + i);
    }
    k += count;
  }
  indexFresh_ = true;
  orderValid_ = false;
}

std::vector<std::pair<std::string, std::uint32_t>> MeasurementTable::KeyIndexEntries() const {
  std::vector<std::pair<std::string, std::uint32_t>> entries(keyIndex_.begin(), keyIndex_.end());
  std::sort(entries.begin(), entries.end());
  return entries;
}

void MeasurementTable::WriteIndex() {
  ResetIndexFile(true);
}

void MeasurementTable::ResetIndexFile(bool now) {
  if (!indexWriter_) return;
  std::vector<IndexKeyEntry> entries;
  entries.reserve(keyIndex_.size());
  for (const auto& [key, record] : keyIndex_) entries.push_back({key, record});
  ReportIndexFailure(indexWriter_->Reset(std::move(entries), now));
}

void MeasurementTable::ReportIndexFailure(const std::optional<std::string>& reason) {
  if (reason && indexWriteFailed_) indexWriteFailed_(*reason);
}

// --- rows ----------------------------------------------------------------------------------

std::uint32_t MeasurementTable::RecordCount() const {
  return file_ ? file_->RecordCount() : 0;
}

std::uint32_t MeasurementTable::Rows() const {
  if (!file_) return 0;
  return indexActive_ ? static_cast<std::uint32_t>(Order().size()) : file_->RecordCount();
}

std::uint32_t MeasurementTable::RecordAt(std::uint32_t position) const {
  return indexActive_ ? Order()[position - 1] : position;
}

std::uint32_t MeasurementTable::RecNo() const {
  return file_ && position_ > 0 ? RecordAt(position_) : 0;
}

const std::vector<std::uint32_t>& MeasurementTable::Order() const {
  if (!orderValid_) {
    order_.clear();
    for (const auto& entry : KeyIndexEntries()) order_.push_back(entry.second);
    orderValid_ = true;
  }
  return order_;
}

void MeasurementTable::LoadCurrent() {
  const std::uint32_t record = position_ == 0 ? 0 : RecordAt(position_);
  // Moving to the row just posted (the next append's look at the last row) needs no read.
  if (record != 0 && record == recordLoaded_) return;
  if (record == 0) {
    record_ = file_ ? file_->BlankRecord() : std::string();
  } else {
    file_->ReadRecord(record, record_);
  }
  recordLoaded_ = record;
}

void MeasurementTable::ReloadCurrent() {
  recordLoaded_ = 0;
  LoadCurrent();
}

const std::string& MeasurementTable::FieldSource() const {
  RequireOpen();
  return state_ == DatasetState::kEdit || state_ == DatasetState::kInsert ? editBuffer_ : record_;
}

// Leaving a row in editing posts it first, as moving away from an edited grid row does.
void MeasurementTable::CheckBrowse() {
  if (state_ == DatasetState::kEdit || state_ == DatasetState::kInsert) Post();
}

void MeasurementTable::First() {
  RequireOpen();
  CheckBrowse();
  position_ = Rows() > 0 ? 1 : 0;
  bof_ = true;
  eof_ = Rows() == 0;
  LoadCurrent();
  Notify(Change::kCursor);
}

void MeasurementTable::Last() {
  RequireOpen();
  CheckBrowse();
  position_ = Rows();
  eof_ = true;
  bof_ = Rows() == 0;
  LoadCurrent();
  Notify(Change::kCursor);
}

void MeasurementTable::Next() {
  RequireOpen();
  CheckBrowse();
  if (position_ < Rows()) {
    ++position_;
    bof_ = false;
    LoadCurrent();
    Notify(Change::kCursor);
  } else {
    eof_ = true;
  }
}

void MeasurementTable::Prior() {
  RequireOpen();
  CheckBrowse();
  if (position_ > 1) {
    --position_;
    eof_ = false;
    LoadCurrent();
    Notify(Change::kCursor);
  } else {
    bof_ = true;
  }
}

void MeasurementTable::MoveTo(std::uint32_t k) {
  RequireOpen();
  CheckBrowse();
  const std::uint32_t rows = Rows();
  position_ = rows == 0 ? 0 : std::clamp<std::uint32_t>(k, 1, rows);
  bof_ = position_ <= 1;
  eof_ = rows == 0;
  LoadCurrent();
  Notify(Change::kCursor);
}

bool MeasurementTable::Eof() const {
  return !file_ || eof_;
}

bool MeasurementTable::Bof() const {
  return !file_ || bof_;
}

std::vector<std::string> MeasurementTable::RowTexts(std::uint32_t k) const {
  RequireOpen();
  if (k < 1 || k > Rows()) throw EDbfError("Record " + std::to_string(k) + " out of range");
  std::string stored;
  const std::string* record = &stored;
  if (k == position_ && state_ == DatasetState::kEdit) {
    record = &editBuffer_;
  } else {
    file_->ReadRecord(RecordAt(k), stored);
  }
  std::vector<std::string> texts;
  texts.reserve(file_->Fields().size());
  for (const auto& field : file_->Fields()) texts.push_back(FieldText(*record, field));
  return texts;
}

// --- fields ----------------------------------------------------------------------------------

int MeasurementTable::FieldCount() const {
  return file_ ? static_cast<int>(file_->Fields().size()) : 0;
}

std::optional<TableField> MeasurementTable::FindField(std::string_view name) {
  RequireOpen();
  const int index = file_->FieldIndex(name);
  if (index < 0) return std::nullopt;
  return TableField(this, index);
}

TableField MeasurementTable::FieldByName(std::string_view name) {
  auto field = FindField(name);
  if (!field) throw EDbfError("Field not found : \"" + std::string(name) + "\"");
  return *field;
}

TableField MeasurementTable::Fields(int position) {
  RequireOpen();
  if (position < 0 || position >= FieldCount()) {
    throw EDbfError("Field index out of range: " + std::to_string(position));
  }
  return TableField(this, position);
}

// --- editing -----------------------------------------------------------------------------------

DatasetState MeasurementTable::State() const {
  return state_;
}

void MeasurementTable::Append() {
  RequireOpen();
  CheckBrowse();
  editBuffer_ = file_->BlankRecord();
  state_ = DatasetState::kInsert;
}

void MeasurementTable::Edit() {
  RequireOpen();
  if (state_ == DatasetState::kEdit || state_ == DatasetState::kInsert) return;
  if (position_ == 0) throw EDbfError(std::string(kEmptyDatasetMessage));
  editBuffer_ = record_;
  state_ = DatasetState::kEdit;
}

void MeasurementTable::Post() {
  RequireOpen();
  if (state_ != DatasetState::kEdit && state_ != DatasetState::kInsert) return;
  const bool inserting = state_ == DatasetState::kInsert;
  const std::uint32_t record = inserting ? file_->RecordCount() + 1 : RecNo();
  std::string key;
  bool keyChanged = false;
  if (hasKeyIndex_) {
    key = KeyOf(editBuffer_);
    keyChanged = inserting || key != KeyOf(record_);
    if (keyChanged) {
      const auto found = keyIndex_.find(key);
      if (found != keyIndex_.end() || carriedKeys_.count(key) != 0) {
        const auto last = key.find_last_not_of(' ');
        // A carried key lives in an earlier table: no record of this one holds it.
        const std::uint32_t holder = found != keyIndex_.end() ? found->second : 0;
        throw EDbfError("Key violation. (Key already present in file).\r\nIndex: " +
                        Upper(kKeyIndexName) + "\r\nRecord=" + std::to_string(holder) +
                        " Key='" + key.substr(0, last == std::string::npos ? 0 : last + 1) + "'.");
      }
    }
  }
  if (inserting) {
    // The key goes in first so that a failed write can take it out again.
    if (hasKeyIndex_) keyIndex_.emplace(key, record);
    try {
      file_->Append(editBuffer_);
    } catch (...) {
      if (hasKeyIndex_) keyIndex_.erase(key);
      throw;
    }
    if (indexWriter_) {
      indexWriter_->Added(key, record);
      ReportIndexFailure(indexWriter_->TakeFailure());
    }
  } else {
    file_->WriteRecord(record, editBuffer_);
    if (keyChanged) {
      const auto old = keyIndex_.find(KeyOf(record_));
      if (old != keyIndex_.end() && old->second == record) keyIndex_.erase(old);
      keyIndex_.emplace(key, record);
      // A row that shared its old key with a later one leaves that key to no row now.
      indexFresh_ = false;
      ResetIndexFile(false);
    }
  }
  if (keyChanged) orderValid_ = false;
  record_ = std::move(editBuffer_);
  recordLoaded_ = record;
  editBuffer_.clear();
  state_ = DatasetState::kBrowse;
  if (inserting) {
    if (indexActive_) {
      const auto& order = Order();
      position_ = static_cast<std::uint32_t>(std::find(order.begin(), order.end(), record) -
                                             order.begin() + 1);
    } else {
      position_ = record;
    }
    eof_ = false;
    bof_ = false;
  }
  if (afterPost_) afterPost_();
  Notify(Change::kData);
}

void MeasurementTable::Cancel() {
  RequireOpen();
  if (state_ != DatasetState::kEdit && state_ != DatasetState::kInsert) return;
  editBuffer_.clear();
  state_ = DatasetState::kBrowse;
  Notify(Change::kData);
}

void MeasurementTable::ForgetKeysFrom(std::uint32_t first, std::uint32_t last) {
  if (!hasKeyIndex_) return;
  std::string chunk;
  const auto length = static_cast<std::size_t>(file_->RecordLength());
  for (std::uint32_t k = first; k <= last;) {
    const std::uint32_t count = std::min(file_->RecordsPerChunk(), last - k + 1);
    file_->ReadRecords(k, count, chunk);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto found = keyIndex_.find(KeyOf(std::string_view(chunk).substr(i * length, length)));
      if (found != keyIndex_.end() && found->second == k + i) keyIndex_.erase(found);
    }
    k += count;
  }
  indexFresh_ = false;
  orderValid_ = false;
  ResetIndexFile(false);
}

void MeasurementTable::Delete() {
  RequireOpen();
  if (state_ == DatasetState::kInsert || state_ == DatasetState::kEdit) Cancel();
  if (position_ == 0) throw EDbfError(std::string(kEmptyDatasetMessage));
  const std::uint32_t record = RecNo();
  file_->MarkDeleted(record);
  ForgetKeysFrom(record, record);
  ReloadCurrent();
  if (afterDelete_) afterDelete_();
  Notify(Change::kData);
}

void MeasurementTable::DeleteToEnd() {
  RequireOpen();
  if (state_ == DatasetState::kInsert || state_ == DatasetState::kEdit) Cancel();
  if (position_ == 0) return;
  if (indexActive_) {
    // In key order the rows from the cursor on are scattered through the file.
    const std::vector<std::uint32_t> order = Order();
    for (auto it = order.begin() + (position_ - 1); it != order.end(); ++it) {
      ForgetKeysFrom(*it, *it);
      file_->MarkDeleted(*it);
    }
  } else {
    const std::uint32_t last = file_->RecordCount();
    ForgetKeysFrom(position_, last);
    file_->MarkDeleted(position_, last);
  }
  ReloadCurrent();
  if (afterDelete_) afterDelete_();
  Notify(Change::kData);
}

// --- index selection ---------------------------------------------------------------------------

void MeasurementTable::SelectIndexByKeyFields(std::string_view text) {
  RequireOpen();
  CheckBrowse();
  const bool active = hasKeyIndex_ && Upper(Trim(text)) == kKeyExpression;
  if (active == indexActive_) return;
  const std::uint32_t record = RecNo();
  indexActive_ = active;
  orderValid_ = false;
  if (record == 0 || Rows() == 0) {
    position_ = Rows() > 0 ? 1 : 0;
  } else if (indexActive_) {
    const auto& order = Order();
    const auto found = std::find(order.begin(), order.end(), record);
    position_ = found == order.end() ? 1 : static_cast<std::uint32_t>(found - order.begin() + 1);
  } else {
    position_ = record;
  }
  eof_ = Rows() == 0;
  bof_ = position_ <= 1;
  LoadCurrent();
  Notify(Change::kData);
}

// --- display and events ------------------------------------------------------------------------

void MeasurementTable::DisableControls() {
  ++disableCount_;
}

void MeasurementTable::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0) Notify(Change::kData);
}

int MeasurementTable::AddListener(Listener listener) {
  const int id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void MeasurementTable::RemoveListener(int id) {
  listeners_.erase(id);
}

void MeasurementTable::Notify(Change change) {
  if (disableCount_ > 0) return;
  // A listener may remove itself while it is told.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) listener(change);
}

}  // namespace ionlog::table
