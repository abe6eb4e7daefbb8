#include "table/measurement_table.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "table/dbf_error.h"
#include "table/index_file.h"
#include "table/path_text.h"
#include "table/second_core.h"
#include "table/trim.h"

namespace ionlog::table {
namespace {

constexpr std::string_view kEmptyDatasetMessage =
    "Cannot perform this operation on an empty dataset";

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}


std::filesystem::path IndexPathOf(const std::filesystem::path& path) {
  return std::filesystem::path(path).replace_extension(".mdx");
}

[[noreturn]] void RefuseEmptyKey(const std::filesystem::path& path) {
  throw EDbfError("The key fields of \"" + PathText(path.filename()) +
                  "\" are 0 bytes wide: its rows cannot be told apart, and no index can be made.");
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

std::vector<int> KeyFieldIndexes(const DbfFile& file) {
  std::vector<int> fields;
  std::string_view rest = kKeyExpression;
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    const std::string_view name = rest.substr(0, plus);
    const int index = file.FieldIndex(name);
    if (index < 0) throw EDbfError("Index based on unknown field \"" + std::string(name) + "\".");
    fields.push_back(index);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
  }
  return fields;
}

void AppendRecordKey(const std::vector<DbfField>& fields, const std::vector<int>& keyFields,
                     std::string_view record, std::string& key) {
  for (int index : keyFields) {
    const DbfField& field = fields[static_cast<std::size_t>(index)];
    key.append(record.substr(static_cast<std::size_t>(field.offset),
                             static_cast<std::size_t>(field.length)));
  }
}

void CheckMeasurementFile(const std::filesystem::path& path) {
  auto device = OpenFileForInspection(path);
  if (!device) throw EDbfError("Unable to open file \"" + path.string() + "\"");
  // A shared open reads and checks the header and writes nothing.
  const auto file = DbfFile::Open(std::move(device), path, OpenMode::kShared);
  int width = 0;
  for (int index : KeyFieldIndexes(*file)) {
    width += file->Fields()[static_cast<std::size_t>(index)].length;
  }
  if (width == 0) RefuseEmptyKey(path);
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

void MeasurementTable::OpenFile(const std::filesystem::path& path) {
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
}

void MeasurementTable::EnterBrowse() {
  state_ = DatasetState::kBrowse;
  position_ = Rows() > 0 ? 1 : 0;
  bof_ = true;
  eof_ = Rows() == 0;
  ReloadCurrent();
  if (afterOpen_) afterOpen_();
  Notify(Change::kData);
}

void MeasurementTable::Open(const std::filesystem::path& path) {
  OpenFile(path);
  EnterBrowse();
}

void MeasurementTable::OpenIndexed(const std::filesystem::path& path, const LoadControl& control) {
  OpenFile(path);
  std::exception_ptr missingField;
  try {
    try {
      ResolveKeyFields();
    } catch (const EDbfError&) {
      missingField = std::current_exception();
      keyFields_.clear();
    }
    // Keys of no bytes cannot tell two rows apart, and no index file holds them: refused here
    // rather than opened without the index it needs.
    if (!missingField && keyLength_ == 0) RefuseEmptyKey(path);
    KeyBlock keys(static_cast<std::size_t>(keyLength_));
    if (ScanRows(control, missingField ? nullptr : &keys)) {
      // Deleted rows are rare: pack them out, then read the rows as they are now.
      file_->Pack();
      keys = KeyBlock(static_cast<std::size_t>(keyLength_));
      ScanRows(control, missingField ? nullptr : &keys);
    }
    if (!missingField) {
      hasKeyIndex_ = true;
      keys_.Assign(std::make_shared<const KeyBlock>(std::move(keys)));
      indexFresh_ = true;
      orderValid_ = false;
      StartIndexWriter();
      file_->SetIndexFlag(true);
      WriteIndex();
    }
  } catch (...) {
    // A cancelled or failed open leaves no table open; nothing was changed that the next open
    // would not do again, and no index file is written on the way out.
    indexWriter_.reset();
    Close();
    throw;
  }
  EnterBrowse();
  // Such a table stays open, packed and without its index, as CreateKeyIndex would leave it.
  if (missingField) std::rethrow_exception(missingField);
}

void MeasurementTable::TakeOver(MeasurementTable& other) {
  Close();
  file_ = std::move(other.file_);
  state_ = std::exchange(other.state_, DatasetState::kInactive);
  position_ = std::exchange(other.position_, 0);
  eof_ = std::exchange(other.eof_, true);
  bof_ = std::exchange(other.bof_, true);
  record_ = std::move(other.record_);
  recordLoaded_ = std::exchange(other.recordLoaded_, 0);
  editBuffer_ = std::move(other.editBuffer_);
  hasKeyIndex_ = std::exchange(other.hasKeyIndex_, false);
  indexFresh_ = std::exchange(other.indexFresh_, false);
  keyFields_ = std::move(other.keyFields_);
  keyLength_ = std::exchange(other.keyLength_, 0);
  keys_ = std::exchange(other.keys_, KeyIndex());
  carriedKeys_ = std::move(other.carriedKeys_);
  indexActive_ = std::exchange(other.indexActive_, false);
  order_ = std::move(other.order_);
  orderValid_ = std::exchange(other.orderValid_, false);
  indexWriter_ = std::move(other.indexWriter_);
  if (!file_) return;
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
  keys_ = KeyIndex();
  carriedKeys_.reset();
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

void MeasurementTable::ResolveKeyFields() {
  keyFields_ = KeyFieldIndexes(*file_);
  keyLength_ = 0;
  for (int index : keyFields_)
    keyLength_ += file_->Fields()[static_cast<std::size_t>(index)].length;
}

void MeasurementTable::StartIndexWriter() {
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
}

void MeasurementTable::CreateKeyIndex() {
  RequireOpen();
  ResolveKeyFields();
  hasKeyIndex_ = true;
  StartIndexWriter();
  FillKeyIndex();
  file_->SetIndexFlag(true);
  WriteIndex();
}

void MeasurementTable::CarryKeys(std::vector<std::string> keys) {
  RequireOpen();
  const std::size_t width = keys.empty() ? 0 : keys.front().size();
  auto block = std::make_shared<KeyBlock>(width);
  if (carriedKeys_) {
    for (std::size_t i = 0; i < carriedKeys_->Size(); ++i) block->Add(carriedKeys_->Key(i), 0);
  }
  for (const auto& key : keys) {
    // Keys of another width cannot match a key of this table.
    if (key.size() == width) block->Add(key, 0);
  }
  block->Seal();
  carriedKeys_ = std::move(block);
}

std::vector<std::string> MeasurementTable::CarriedKeys() const {
  std::vector<std::string> keys;
  if (!carriedKeys_) return keys;
  keys.reserve(carriedKeys_->Size());
  for (std::size_t i = 0; i < carriedKeys_->Size(); ++i) keys.emplace_back(carriedKeys_->Key(i));
  return keys;
}

void MeasurementTable::RebuildIndexes() {
  RequireOpen();
  if (!hasKeyIndex_ || indexFresh_) return;
  FillKeyIndex();
  WriteIndex();
}

void MeasurementTable::KeyInto(std::string_view record, std::string& key) const {
  key.clear();
  AppendRecordKey(file_->Fields(), keyFields_, record, key);
}

std::string MeasurementTable::KeyOf(std::string_view record) const {
  std::string key;
  key.reserve(static_cast<std::size_t>(keyLength_));
  KeyInto(record, key);
  return key;
}

bool MeasurementTable::ScanRows(const LoadControl& control, KeyBlock* keys) const {
  const std::uint32_t total = file_->RecordCount();
  // The count comes from the file size: a damaged file can claim a billion rows. Reserve for
  // a realistic table and let the block grow with the keys it really gets.
  if (keys) keys->Reserve(std::min<std::size_t>(total, 1u << 20));
  const auto length = static_cast<std::size_t>(file_->RecordLength());
  bool deleted = false;
  std::string chunk;
  std::string next;
  std::string key;
  // The next chunk is read on a second core while the keys of this one are taken: together
  // they are most of the time a big table takes to open. Declared after the buffer it fills,
  // so it is stopped first.
  SecondCore reader;
  const std::uint32_t perChunk = file_->RecordsPerChunk();
  std::uint32_t k = 1;
  std::uint32_t count = std::min(perChunk, total);
  if (count > 0) file_->ReadRecords(k, count, chunk);
  while (count > 0) {
    if (control.cancel && control.cancel->load(std::memory_order_relaxed)) throw LoadCancelled();
    const std::uint32_t nextFirst = k + count;
    const std::uint32_t nextCount =
        nextFirst <= total ? std::min(perChunk, total - nextFirst + 1) : 0;
    if (nextCount > 0) {
      reader.Start([&, nextFirst, nextCount] { file_->ReadRecords(nextFirst, nextCount, next); });
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string_view record(chunk.data() + i * length, length);
      if (record[0] == kDeletedFlag) {
        deleted = true;
      } else if (keys) {
        KeyInto(record, key);
        // A run of equal keys (a damaged file of blank rows) takes no room: the first holds it.
        if (keys->Empty() || keys->Key(keys->Size() - 1) != key) keys->Add(key, k + i);
      }
    }
    if (nextCount > 0) reader.Wait();
    if (control.progress) control.progress(nextFirst - 1, total);
    chunk.swap(next);
    k = nextFirst;
    count = nextCount;
  }
  // The first row with a key holds it; later rows with the same key stay out of the index.
  if (keys) keys->Seal();
  return deleted;
}

void MeasurementTable::FillKeyIndex() {
  auto keys = std::make_shared<KeyBlock>(static_cast<std::size_t>(keyLength_));
  ScanRows({}, keys.get());
  keys_.Assign(std::move(keys));
  indexFresh_ = true;
  orderValid_ = false;
}

std::vector<std::pair<std::string, std::uint32_t>> MeasurementTable::KeyIndexEntries() const {
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  entries.reserve(keys_.Size());
  keys_.ForEach([&](std::string_view key, std::uint32_t record) {
    entries.emplace_back(std::string(key), record);
  });
  return entries;
}

void MeasurementTable::WriteIndex() {
  ResetIndexFile(true);
}

void MeasurementTable::ResetIndexFile(bool now) {
  if (!indexWriter_) return;
  if (keys_.Recent().Size() > 0) keys_.Fold();
  ReportIndexFailure(indexWriter_->Reset(keys_.Base(), now));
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
    order_.reserve(keys_.Size());
    keys_.ForEach([this](std::string_view, std::uint32_t record) { order_.push_back(record); });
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
      const auto found = keys_.Find(key);
      if (found || (carriedKeys_ && carriedKeys_->Find(key))) {
        // A carried key lives in an earlier table: no record of this one holds it.
        ThrowKeyViolation(key, found.value_or(0));
      }
    }
  }
  if (inserting) {
    // A failed write throws before the key goes in.
    file_->Append(editBuffer_);
    if (hasKeyIndex_) {
      const bool folded = keys_.Insert(key, record);
      if (indexWriter_) {
        indexWriter_->Added(key, record, folded ? keys_.Base() : nullptr);
        ReportIndexFailure(indexWriter_->TakeFailure());
      }
    }
  } else {
    file_->WriteRecord(record, editBuffer_);
    if (keyChanged) {
      keys_.Erase(KeyOf(record_), record);
      keys_.Insert(key, record);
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

void MeasurementTable::ThrowKeyViolation(const std::string& key, std::uint32_t holder) const {
  const auto last = key.find_last_not_of(' ');
  throw EDbfError("Key violation. (Key already present in file).\r\nIndex: " +
                  Upper(kKeyIndexName) + "\r\nRecord=" + std::to_string(holder) + " Key='" +
                  key.substr(0, last == std::string::npos ? 0 : last + 1) + "'.");
}

namespace {

// How a field goes over to a copy: its bytes as they are, when writing its text would give
// exactly those bytes, or its text written as a post writes it.
enum class CopyWay { kBytes, kWholeNumber, kText };

CopyWay CopyWayOf(const DbfField& from, const DbfField& to) {
  if (from.type != to.type || from.length != to.length || from.decimals != to.decimals) {
    return CopyWay::kText;
  }
  if (from.type == 'C') return CopyWay::kBytes;
  if (IsIntegerField(from)) return CopyWay::kWholeNumber;
  return CopyWay::kText;
}

// Right-aligned digits as a whole number is written back: no leading zero, no "-0", room in
// 64 bits.
bool IsWrittenWholeNumber(std::string_view raw) {
  std::size_t i = raw.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const bool negative = raw[i] == '-';
  if (negative) ++i;
  const std::string_view digits = raw.substr(i);
  if (digits.empty() || digits.size() > 18) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  if (digits[0] == '0') return digits.size() == 1 && !negative;
  return true;
}

}  // namespace

void MeasurementTable::AppendCopiesOf(MeasurementTable& source, bool withKeyIndex) {
  RequireOpen();
  source.RequireOpen();
  CheckBrowse();
  source.CheckBrowse();
  const auto& from = source.file_->Fields();
  const auto& to = file_->Fields();
  const std::size_t fields = std::min(from.size(), to.size());
  std::vector<CopyWay> ways;
  for (std::size_t f = 0; f < fields; ++f) ways.push_back(CopyWayOf(from[f], to[f]));
  // The same fields at the same places: a row goes over as its bytes, with the odd field
  // written again.
  bool sameLayout = from.size() == to.size() &&
                    source.file_->RecordLength() == file_->RecordLength();
  for (std::size_t f = 0; f < fields; ++f) {
    sameLayout = sameLayout && from[f].offset == to[f].offset && from[f].length == to[f].length &&
                 from[f].type == to[f].type && from[f].decimals == to[f].decimals;
  }
  const std::string blank = file_->BlankRecord();
  const std::uint32_t first = RecordCount();
  const std::uint32_t rows = source.Rows();
  const std::uint32_t perSlice = file_->RecordsPerChunk();
  std::string slice;
  slice.reserve(static_cast<std::size_t>(perSlice) * blank.size());
  std::string chunk;
  std::string key;
  std::optional<std::pair<std::string, std::uint32_t>> violation;
  // Rows that hold their key, found in one sequential pass over the keys: a row that does not
  // repeats the key of an earlier one. Looking each key up would cost a cache miss per step.
  std::vector<bool> holds;
  if (source.hasKeyIndex_) {
    holds.assign(static_cast<std::size_t>(source.file_->RecordCount()) + 1, false);
    source.keys_.ForEach([&](std::string_view, std::uint32_t r) {
      if (r < holds.size()) holds[r] = true;
    });
  }
  for (std::uint32_t k = 1; k <= rows && !violation;) {
    // The source's rows in its walking order; in physical order a slice is one read.
    const std::uint32_t count = source.indexActive_ ? 1 : std::min(perSlice, rows - k + 1);
    source.file_->ReadRecords(source.RecordAt(k), count, chunk);
    const auto length = static_cast<std::size_t>(source.file_->RecordLength());
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string_view record(chunk.data() + i * length, length);
      if (source.hasKeyIndex_ && !holds[source.RecordAt(k + i)]) {
        // Only a table made by another program holds a key twice; its first row holds it.
        source.KeyInto(record, key);
        const auto holder = source.keys_.Find(key);
        if (holder && *holder != source.RecordAt(k + i)) {
          violation.emplace(key, first + *holder);
          break;
        }
      }
      const std::size_t at = slice.size();
      if (sameLayout) {
        // The row's bytes as they are; only fields whose text would be written otherwise are
        // written again below.
        slice.append(record);
        slice[at] = blank[0];
      } else {
        slice += blank;
      }
      for (std::size_t f = 0; f < fields; ++f) {
        if (sameLayout && ways[f] == CopyWay::kBytes) continue;
        const DbfField& field = from[f];
        const std::string_view raw =
            record.substr(static_cast<std::size_t>(field.offset),
                          static_cast<std::size_t>(field.length));
        // A blank field is blank in the copy already.
        if (raw.find_first_not_of(' ') == std::string_view::npos) continue;
        if (ways[f] == CopyWay::kBytes ||
            (ways[f] == CopyWay::kWholeNumber && IsWrittenWholeNumber(raw))) {
          if (!sameLayout) slice.replace(at + static_cast<std::size_t>(to[f].offset), raw.size(), raw);
          continue;
        }
        std::string written = slice.substr(at, blank.size());
        SetFieldText(written, to[f], FieldText(record, field));
        slice.replace(at, written.size(), written);
      }
    }
    k += count;
    if (slice.size() >= static_cast<std::size_t>(perSlice) * blank.size()) {
      file_->AppendRecords(slice);
      slice.clear();
    }
  }
  if (!slice.empty()) file_->AppendRecords(slice);
  if (withKeyIndex && !hasKeyIndex_) {
    ResolveKeyFields();
    hasKeyIndex_ = true;
    StartIndexWriter();
    file_->SetIndexFlag(true);
  }
  if (hasKeyIndex_) {
    // Rows copied whole into an empty table keep their numbers and, with their key fields'
    // bytes, their keys: the source's index is this one's.
    bool sameKeys = first == 0 && !violation && !source.indexActive_ && source.hasKeyIndex_ &&
                    keyFields_ == source.keyFields_;
    for (int f : keyFields_) {
      const auto field = static_cast<std::size_t>(f);
      sameKeys = sameKeys && field < fields && ways[field] == CopyWay::kBytes &&
                 from[field].offset == to[field].offset;
    }
    if (sameKeys) {
      // The source's big block is never changed once made: share it.
      if (source.keys_.Recent().Size() > 0) source.keys_.Fold();
      keys_.Assign(source.keys_.Base());
      indexFresh_ = true;
      orderValid_ = false;
    } else {
      FillKeyIndex();
    }
    WriteIndex();
  }
  position_ = Rows();
  eof_ = true;
  bof_ = Rows() == 0;
  ReloadCurrent();
  Notify(Change::kData);
  if (violation) ThrowKeyViolation(violation->first, violation->second);
}

void MeasurementTable::Cancel() {
  RequireOpen();
  if (state_ != DatasetState::kEdit && state_ != DatasetState::kInsert) return;
  editBuffer_.clear();
  state_ = DatasetState::kBrowse;
  Notify(Change::kData);
}

void MeasurementTable::ForgetKeys(const std::function<bool(std::uint32_t record)>& drop) {
  if (!hasKeyIndex_) return;
  keys_.Fold(drop);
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
  ForgetKeys([record](std::uint32_t r) { return r == record; });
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
    std::vector<bool> dropped(file_->RecordCount() + 1, false);
    for (auto it = order.begin() + (position_ - 1); it != order.end(); ++it) {
      file_->MarkDeleted(*it);
      dropped[*it] = true;
    }
    ForgetKeys([&dropped](std::uint32_t r) { return r < dropped.size() && dropped[r]; });
  } else {
    const std::uint32_t first = position_;
    file_->MarkDeleted(first, file_->RecordCount());
    ForgetKeys([first](std::uint32_t r) { return r >= first; });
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
