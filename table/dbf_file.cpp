#include "table/dbf_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <optional>

#include "table/dbf_error.h"
#include "table/language_driver.h"
#include "table/replace_file.h"

namespace ionlog::table {
namespace {

constexpr std::string_view kInvalidFile = "Invalid DBF file.";
constexpr std::string_view kWriteFailed = "Error while writing occurred. (Disk full?)";
constexpr std::string_view kNeedExclusive = "Exclusive access is required for this operation.";
constexpr char kTerminator = 0x0D;
constexpr char kEndByte = 0x1A;
constexpr int kMainHeaderLength = 32;
constexpr int kLevel7ExtensionLength = 36;
constexpr int kMaxFields = 4095;
constexpr std::size_t kChunkBytes = 1 << 20;

// Field types a table may carry; the program itself only writes C, N, F, L and D.
bool IsKnownType(char type) {
  return std::string_view("CNFLDI+@OBMGTYVWQP0").find(type) != std::string_view::npos;
}

// Where a descriptor holds the field length, the decimal count right after it. At levels 3
// and 4 the four bytes between the type letter and the length are left zero.
std::size_t LengthOffset(bool level7) {
  return level7 ? 33 : 16;
}

bool IsMemoType(char type) {
  return type == 'M' || type == 'B' || type == 'G';
}

std::uint16_t Get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void Put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// Text up to its zero byte, at most room bytes.
std::string ZeroEnded(std::string_view bytes, std::size_t at, std::size_t room) {
  std::string_view text = bytes.substr(at, room);
  return std::string(text.substr(0, text.find('\0')));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Today's date into bytes 1-3.
void StampDate(std::string& header) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header[1] = static_cast<char>(local.tm_year % 256);
  header[2] = static_cast<char>(local.tm_mon + 1);
  header[3] = static_cast<char>(local.tm_mday);
}

// Brings a length and decimal count into the range of the field's type.
void Normalize(DbfField& field) {
  switch (field.type) {
    case 'C':
      field.decimals = 0;
      break;
    case 'N':
    case 'F':
      field.length = std::clamp(field.length, 1, 20);
      field.decimals = std::clamp(field.decimals, 0, std::max(0, field.length - 2));
      break;
    case 'L':
      field.length = 1;
      break;
    case 'D':
      field.length = 8;
      break;
    default:
      break;
  }
}

std::filesystem::path IndexPathOf(const std::filesystem::path& path) {
  return std::filesystem::path(path).replace_extension(".mdx");
}

}  // namespace

void DbfFile::Create(const std::filesystem::path& path, TableLevel level,
                     const std::vector<DbfFieldDef>& fields, const std::string& languageDriver) {
  const bool level7 = level == TableLevel::kDbase7;
  const int descriptorSize = level7 ? 48 : 32;
  const int firstDescriptor = level7 ? kMainHeaderLength + kLevel7ExtensionLength : 32;
  const int headerLength = firstDescriptor + descriptorSize * static_cast<int>(fields.size()) + 1;
  int recordLength = 1;
  for (const auto& field : fields) recordLength += field.length;

  std::string image(static_cast<std::size_t>(headerLength) + 1, '\0');
  image[0] = static_cast<char>(level7 ? 0x04 : 0x03);
  StampDate(image);
  Put16(image, 8, static_cast<std::uint32_t>(headerLength));
  Put16(image, 10, static_cast<std::uint32_t>(recordLength));
  if (level7)
    image.replace(32, std::min<std::size_t>(languageDriver.size(), 31), languageDriver, 0, 31);
  std::size_t at = static_cast<std::size_t>(firstDescriptor);
  for (const auto& field : fields) {
    const std::size_t room = level7 ? 31 : 10;
    const std::string name = Upper(field.name.substr(0, room));
    image.replace(at, name.size(), name);
    image[at + (level7 ? 32 : 11)] = field.type;
    const std::size_t lengthAt = at + LengthOffset(level7);
    image[lengthAt] = static_cast<char>(field.length);
    image[lengthAt + 1] = static_cast<char>(field.decimals);
    at += static_cast<std::size_t>(descriptorSize);
  }
  image[at] = kTerminator;
  image[at + 1] = kEndByte;

  auto device = CreateFileDevice(path);
  if (!device) throw EDbfError("Unable to open file \"" + path.string() + "\"");
  if (!device->WriteAt(0, image.data(), image.size()) || !device->Sync()) {
    // A table that could not be written whole (a full disk) is no table: leave no empty file
    // that a later open would refuse.
    device.reset();
    std::error_code error;
    std::filesystem::remove(path, error);
    throw EDbfError(std::string(kWriteFailed));
  }
}

std::unique_ptr<DbfFile> DbfFile::Open(const std::filesystem::path& path, OpenMode mode) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw EDbfError("Open: file not found: \"" + path.string() + "\".");
  }
  auto device = OpenFileDevice(path, mode);
  if (!device) throw EDbfError("Unable to open file \"" + path.string() + "\"");
  return Open(std::move(device), path, mode);
}

std::unique_ptr<DbfFile> DbfFile::Open(std::unique_ptr<FileDevice> device,
                                       const std::filesystem::path& path, OpenMode mode) {
  std::unique_ptr<DbfFile> file(new DbfFile());
  file->path_ = path;
  file->device_ = std::move(device);
  file->mode_ = mode;
  try {
    file->ReadHeader();
  } catch (...) {
    file->device_.reset();  // a refused file is left exactly as it is
    throw;
  }
  if (file->headerLength_ == 0 || file->recordLength_ == 0) return file;
  if (mode == OpenMode::kExclusive && file->level_ != TableLevel::kFoxPro) {
    // A partial record left by a crash is no posted row: the file ends after the last whole
    // record with the end byte.
    file->WriteHeader();
    // Cutting a file to the length it has is not free: it waits for the file's pages.
    const std::uint64_t end = file->RecordOffset(file->recordCount_ + 1) + 1;
    if (file->device_->Size() != end) file->Require(file->device_->Truncate(end));
  }
  return file;
}

void DbfFile::ReadHeader() {
  const std::uint64_t size = device_->Size();
  std::string main(kMainHeaderLength, '\0');
  if (size < kMainHeaderLength || device_->ReadAt(0, main.data(), main.size()) != main.size()) {
    throw EDbfError(std::string(kInvalidFile));
  }
  versionByte_ = static_cast<std::uint8_t>(main[0]);
  driverId_ = static_cast<std::uint8_t>(main[29]);
  switch (versionByte_ & 0x07) {
    case 3:
      level_ = driverId_ == 0 ? TableLevel::kDbase3 : TableLevel::kDbase4;
      break;
    case 4:
      level_ = TableLevel::kDbase7;
      break;
    case 2:
    case 5:
      level_ = TableLevel::kFoxPro;
      break;
    default:
      if (versionByte_ != 0x30 && versionByte_ != 0x31) throw EDbfError(std::string(kInvalidFile));
      level_ = TableLevel::kFoxPro;
  }
  mainHeader_ = main;
  headerLength_ = Get16(main, 8);
  recordLength_ = Get16(main, 10);
  indexFlag_ = main[28] != 0;
  if (headerLength_ == 0 || recordLength_ == 0) {
    headerLength_ = 0;
    recordLength_ = 0;
    return;
  }
  if (static_cast<std::uint64_t>(headerLength_) > size) throw EDbfError(std::string(kInvalidFile));
  const std::uint64_t rows = (size - static_cast<std::uint64_t>(headerLength_)) /
                            static_cast<std::uint64_t>(recordLength_);
  // Counts beyond 32 bits cannot come from a real table; the header's count field has 32.
  recordCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX));
  if (recordLength_ == 1 && recordCount_ > 0) {
    // With 1-byte records the end byte alone fills a whole record: it is no row.
    char last = 0;
    if (device_->ReadAt(size - 1, &last, 1) == 1 && last == kEndByte) --recordCount_;
  }

  std::string header(static_cast<std::size_t>(headerLength_), '\0');
  if (device_->ReadAt(0, header.data(), header.size()) != header.size()) {
    throw EDbfError(std::string(kInvalidFile));
  }
  const bool level7 = level_ == TableLevel::kDbase7;
  const int descriptorSize = level7 ? 48 : 32;
  const int firstDescriptor = level7 ? kMainHeaderLength + kLevel7ExtensionLength : 32;
  // No room for the level-7 extension or the terminator.
  if (headerLength_ <= firstDescriptor) throw EDbfError(std::string(kInvalidFile));
  if (level7) {
    languageDriver_ = ZeroEnded(header, 32, 32);
    codePage_ = CodePageOfDriverName(languageDriver_);
  } else {
    codePage_ = CodePageOfDriverId(driverId_);
  }

  const int count = std::max(0, (headerLength_ - firstDescriptor) / descriptorSize);
  int at = firstDescriptor;
  int offset = 1;
  bool hasMemo = false;
  for (int i = 0; i < count && header[static_cast<std::size_t>(at)] != kTerminator; ++i) {
    const auto base = static_cast<std::size_t>(at);
    DbfField field;
    field.name = Upper(ZeroEnded(header, base, level7 ? 32 : 11));
    field.type = header[base + (level7 ? 32 : 11)];
    const std::size_t lengthAt = base + LengthOffset(level7);
    field.length = static_cast<unsigned char>(header[lengthAt]);
    field.decimals = static_cast<unsigned char>(header[lengthAt + 1]);
    if (field.name.empty() || !IsKnownType(field.type)) throw EDbfError(std::string(kInvalidFile));
    field.offset = offset;
    offset += field.length;
    Normalize(field);
    // A field that ends outside the record would be read from the next row.
    if (offset > recordLength_ || field.offset + field.length > recordLength_) {
      throw EDbfError(std::string(kInvalidFile));
    }
    hasMemo = hasMemo || IsMemoType(field.type);
    fields_.push_back(std::move(field));
    at += descriptorSize;
  }
  // The descriptors end with the terminator inside the header; a header length too short
  // for its descriptors leaves no room for it.
  if (at >= headerLength_ || header[static_cast<std::size_t>(at)] != kTerminator) {
    throw EDbfError(std::string(kInvalidFile));
  }
  if (fields_.empty() || fields_.size() > kMaxFields) {
    throw EDbfError("Invalid field count: " + std::to_string(fields_.size()) +
                    " (must be between 1 and 4095).");
  }
  descriptors_ = header.substr(kMainHeaderLength);
  if (level_ == TableLevel::kFoxPro) {
    // FoxPro keeps its own version byte and its table flags in byte 28; both stay as they are,
    // and the index flag of the dBase levels lives only in memory.
    indexFlag_ = false;
    return;
  }
  mainHeader_[0] = static_cast<char>(hasMemo ? versionByte_ | 0x80 : versionByte_ & 0x7F);

  if (indexFlag_) {
    std::error_code error;
    if (!std::filesystem::exists(IndexPathOf(path_), error)) {
      indexFlag_ = false;
      mainHeader_[28] = 0;
    }
  }
}

DbfFile::~DbfFile() {
  try {
    Close();
  } catch (const std::exception&) {
    // Nothing sensible is left to do with a header that cannot be written at this point; the
    // next open takes the record count from the file size.
  }
}

void DbfFile::Close() {
  StopHeaderKeeper();
  if (!device_) return;
  // A FoxPro table's header is written only when its rows changed.
  if (mode_ == OpenMode::kExclusive && (level_ != TableLevel::kFoxPro || headerDirty_) &&
      headerLength_ > 0) {
    try {
      WriteHeader();
    } catch (...) {
      device_.reset();
      throw;
    }
  }
  device_.reset();
}

int DbfFile::FieldIndex(std::string_view name) const {
  const std::string wanted = Upper(std::string(name));
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == wanted) return static_cast<int>(i);
  }
  return -1;
}

std::uint32_t DbfFile::RecordsPerChunk() const {
  return static_cast<std::uint32_t>(
      std::max<std::size_t>(1, kChunkBytes / static_cast<std::size_t>(std::max(recordLength_, 1))));
}

std::string DbfFile::BlankRecord() const {
  return std::string(static_cast<std::size_t>(recordLength_), ' ');
}

std::uint64_t DbfFile::RecordOffset(std::uint32_t k) const {
  return static_cast<std::uint64_t>(headerLength_) +
         static_cast<std::uint64_t>(k - 1) * static_cast<std::uint64_t>(recordLength_);
}

void DbfFile::Require(bool ok) const {
  if (!ok) throw EDbfError(std::string(kWriteFailed));
}

void DbfFile::RequireExclusive() const {
  if (mode_ != OpenMode::kExclusive) throw EDbfError(std::string(kNeedExclusive));
}

void DbfFile::ReadRecord(std::uint32_t k, std::string& buffer) const {
  ReadRecords(k, 1, buffer);
}

void DbfFile::ReadRecords(std::uint32_t first, std::uint32_t count, std::string& buffer) const {
  if (first < 1 || count > recordCount_ || first - 1 > recordCount_ - count) {
    throw EDbfError("Record " + std::to_string(first) + " out of range");
  }
  buffer.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(recordLength_));
  if (device_->ReadAt(RecordOffset(first), buffer.data(), buffer.size()) != buffer.size()) {
    throw EDbfError("Error while reading occurred.");
  }
}

void DbfFile::WriteRecord(std::uint32_t k, std::string_view record) {
  if (k < 1 || k > recordCount_ || record.size() != static_cast<std::size_t>(recordLength_)) {
    throw EDbfError("Record " + std::to_string(k) + " out of range");
  }
  Require(device_->WriteAt(RecordOffset(k), record.data(), record.size()));
}

std::uint32_t DbfFile::Append(std::string_view record) {
  if (record.size() != static_cast<std::size_t>(recordLength_)) {
    throw EDbfError("Record length mismatch");
  }
  return AppendRecords(record);
}

std::uint32_t DbfFile::AppendRecords(std::string_view records) {
  const auto length = static_cast<std::size_t>(recordLength_);
  if (length == 0 || records.empty() || records.size() % length != 0) {
    throw EDbfError("Record length mismatch");
  }
  const auto added = static_cast<std::uint32_t>(records.size() / length);
  // The records and the end byte after them go in one write over the old end byte, then the
  // header. A failure of either is undone by cutting the file back and putting the old end
  // byte back: a write inside the file needs no new room, so this works on a full disk too.
  std::unique_lock lock(mutex_);
  headerDirty_ = true;
  const std::uint64_t at = RecordOffset(recordCount_ + 1);
  appendBuffer_.assign(records);
  appendBuffer_.push_back(kEndByte);
  auto restore = [&] {
    device_->Truncate(at + 1);
    device_->WriteAt(at, &kEndByte, 1);
  };
  if (!device_->WriteAt(at, appendBuffer_.data(), appendBuffer_.size())) {
    restore();
    Require(false);
  }
  recordCount_ += added;
  // Rows appended in quick succession (a notebook download) bring the header up to date at
  // most once a second; a polled row always does. The header reaches the disk at close in
  // any case, and an open takes the record count from the file size.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastAppendHeaderWrite_ < std::chrono::seconds(1)) {
    headerPending_ = true;
    if (!keeper_.joinable()) StartHeaderKeeper();
    keeperWake_.notify_one();
    return recordCount_;
  }
  try {
    WriteMainHeader();
    headerPending_ = false;
  } catch (const EDbfError&) {
    recordCount_ -= added;
    restore();
    std::string header = mainHeader_;
    Put32(header, 4, recordCount_);
    device_->WriteAt(0, header.data(), 8);
    throw;
  }
  lastAppendHeaderWrite_ = now;
  return recordCount_;
}

void DbfFile::StartHeaderKeeper() {
  keeperStop_ = false;
  keeper_ = std::thread([this] { KeepHeader(); });
}

void DbfFile::StopHeaderKeeper() {
  {
    std::lock_guard lock(mutex_);
    if (!keeper_.joinable()) return;
    keeperStop_ = true;
  }
  keeperWake_.notify_one();
  keeper_.join();
}

void DbfFile::KeepHeader() {
  std::unique_lock lock(mutex_);
  while (!keeperStop_) {
    if (!headerPending_) {
      keeperWake_.wait(lock);
      continue;
    }
    const auto due = lastAppendHeaderWrite_ + std::chrono::seconds(1);
    if (std::chrono::steady_clock::now() < due) {
      keeperWake_.wait_until(lock, due);
      continue;
    }
    headerPending_ = false;
    try {
      WriteMainHeader();
    } catch (const EDbfError&) {
      // The next append or the close tries again; an open counts the rows from the file size.
    }
    lastAppendHeaderWrite_ = std::chrono::steady_clock::now();
  }
}

void DbfFile::MarkDeleted(std::uint32_t k) {
  MarkDeleted(k, k);
}

void DbfFile::MarkDeleted(std::uint32_t first, std::uint32_t last) {
  if (first < 1 || last > recordCount_ || first > last) {
    throw EDbfError("Record " + std::to_string(first) + " out of range");
  }
  std::string chunk;
  for (std::uint32_t k = first; k <= last;) {
    const std::uint32_t count = std::min(RecordsPerChunk(), last - k + 1);
    ReadRecords(k, count, chunk);
    for (std::size_t i = 0; i < chunk.size(); i += static_cast<std::size_t>(recordLength_)) {
      chunk[i] = kDeletedFlag;
    }
    Require(device_->WriteAt(RecordOffset(k), chunk.data(), chunk.size()));
    k += count;
  }
}

void DbfFile::SetIndexFlag(bool flag) {
  std::lock_guard lock(mutex_);
  if (indexFlag_ == flag) return;
  indexFlag_ = flag;
  if (level_ == TableLevel::kFoxPro) return;
  mainHeader_[28] = flag ? 1 : 0;
  WriteHeader();
}

std::string DbfFile::HeaderImage() const {
  std::string header = mainHeader_;
  StampDate(header);
  Put32(header, 4, recordCount_);
  return header;
}

void DbfFile::WriteMainHeader() {
  const std::string header = HeaderImage();
  Require(device_->WriteAt(0, header.data(), header.size()));
  mainHeader_ = header;
}

void DbfFile::WriteHeader() {
  WriteMainHeader();
  Require(device_->WriteAt(RecordOffset(recordCount_ + 1), &kEndByte, 1));
}

std::uint32_t DbfFile::Pack(std::uint32_t* follow) {
  RequireExclusive();
  std::lock_guard lock(mutex_);
  // Rows to keep, found without writing anything: a table without deleted rows is left as
  // it is.
  std::uint32_t kept = 0;
  std::uint32_t keptBefore = 0;  // rows kept before *follow
  std::string chunk;
  for (std::uint32_t k = 1; k <= recordCount_;) {
    const std::uint32_t count = std::min(RecordsPerChunk(), recordCount_ - k + 1);
    ReadRecords(k, count, chunk);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (chunk[static_cast<std::size_t>(i) * static_cast<std::size_t>(recordLength_)] !=
          kDeletedFlag) {
        ++kept;
        if (follow != nullptr && k + i < *follow) ++keptBefore;
      }
    }
    k += count;
  }
  if (kept == recordCount_) return recordCount_;
  if (follow != nullptr) *follow = keptBefore < kept ? keptBefore + 1 : kept;

  // Synced: the rows are the only copy, so a crash at any point leaves one whole table under
  // the table's name.
  std::optional<FileReplacement> replacement;
  try {
    replacement.emplace(path_, Durability::kSynced);
  } catch (const ReplaceError&) {
    throw EDbfError("Unable to open file \"" + path_.string() + "\"");
  }
  FileDevice& target = replacement->Device();
  std::string header = HeaderImage();
  Put32(header, 4, kept);
  std::string rest = descriptors_;
  std::string driver = languageDriver_;
  if (level_ == TableLevel::kDbase7 && driver.empty()) {
    driver = LanguageDriverName(CurrentUserLocale()).substr(0, 31);
    // The whole 32-byte name field: nothing of an earlier name may show after the new one.
    rest.replace(0, 32, 32, '\0');
    rest.replace(0, driver.size(), driver);
  }
  header += rest;
  bool ok = target.WriteAt(0, header.data(), header.size());
  std::uint64_t written = header.size();
  std::string out;
  const auto length = static_cast<std::size_t>(recordLength_);
  for (std::uint32_t k = 1; ok && k <= recordCount_;) {
    const std::uint32_t count = std::min(RecordsPerChunk(), recordCount_ - k + 1);
    ReadRecords(k, count, chunk);
    out.clear();
    for (std::size_t i = 0; i < chunk.size(); i += length) {
      if (chunk[i] != kDeletedFlag) out.append(chunk, i, length);
    }
    ok = target.WriteAt(written, out.data(), out.size());
    written += out.size();
    k += count;
  }
  ok = ok && target.WriteAt(written, &kEndByte, 1);
  if (ok) {
    try {
      // The old file is let go first: Windows renames nothing over a file that is open. The
      // new one stays held, so the table is never without its lock.
      replacement->Commit([this] { device_.reset(); });
    } catch (const ReplaceError&) {
      ok = false;
      if (!device_) device_ = OpenFileDevice(path_, mode_);
    }
  }
  Require(ok);
  device_ = replacement->TakeDevice();
  mainHeader_ = header.substr(0, kMainHeaderLength);
  descriptors_ = std::move(rest);
  languageDriver_ = std::move(driver);
  if (level_ == TableLevel::kDbase7) codePage_ = CodePageOfDriverName(languageDriver_);
  recordCount_ = kept;
  headerPending_ = false;
  headerDirty_ = true;
  return recordCount_;
}

}  // namespace ionlog::table
