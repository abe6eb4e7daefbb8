#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "table/dbf_field.h"
#include "table/file_device.h"

namespace ionlog::table {

enum class TableLevel {
  kDbase3 = 3,
  kDbase4 = 4,
  kDbase7 = 7,
  kFoxPro = 25,
};

inline constexpr char kLiveFlag = ' ';
inline constexpr char kDeletedFlag = '*';

// One dBase table file: header, field descriptors, fixed-length records, end byte 0x1A.
// All access goes through a FileDevice; errors are EDbfError with the message to show.
class DbfFile {
 public:
  // Writes a new empty table (replacing any file of that name) and closes it.
  // languageDriver is the level-7 driver name ("DB1251RU0"; empty for none); level 3 ignores it.
  static void Create(const std::filesystem::path& path, TableLevel level,
                     const std::vector<DbfFieldDef>& fields, const std::string& languageDriver);

  // Opens and checks a table file; exclusive opens write the mended header back.
  static std::unique_ptr<DbfFile> Open(const std::filesystem::path& path, OpenMode mode);
  // The same on a device that is already open (tests hand in failing devices).
  static std::unique_ptr<DbfFile> Open(std::unique_ptr<FileDevice> device,
                                       const std::filesystem::path& path, OpenMode mode);

  ~DbfFile();
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;

  // Brings the header on disk up to date and releases the file. Called by the destructor.
  void Close();

  const std::filesystem::path& Path() const { return path_; }
  TableLevel Level() const { return level_; }
  OpenMode Mode() const { return mode_; }
  const std::vector<DbfField>& Fields() const { return fields_; }
  // Position of the field of that name (letter case ignored), or -1.
  int FieldIndex(std::string_view name) const;
  std::uint32_t RecordCount() const { return recordCount_; }
  int RecordLength() const { return recordLength_; }
  int HeaderLength() const { return headerLength_; }
  // Declared code page of the text (a label only; text is never converted); 0 for none.
  int CodePage() const { return codePage_; }
  const std::string& LanguageDriver() const { return languageDriver_; }
  bool IndexFlag() const { return indexFlag_; }

  // How many records to move per read or write when many are handled at once (about 1 MiB).
  std::uint32_t RecordsPerChunk() const;
  // A record of blanks: a new row whose fields have no value.
  std::string BlankRecord() const;
  // Record k (1-based) into buffer, exactly RecordLength() bytes.
  void ReadRecord(std::uint32_t k, std::string& buffer) const;
  // Records first..first+count-1 in one read, back to back.
  void ReadRecords(std::uint32_t first, std::uint32_t count, std::string& buffer) const;
  void WriteRecord(std::uint32_t k, std::string_view record);
  // Adds a record at the end and returns its number. All or nothing: on a failed write the
  // file is left as it was and "Error while writing occurred. (Disk full?)" is thrown.
  std::uint32_t Append(std::string_view record);
  // The same for records back to back (a whole number of them); returns the last number.
  std::uint32_t AppendRecords(std::string_view records);
  void MarkDeleted(std::uint32_t k);
  // Marks records first..last (inclusive) deleted.
  void MarkDeleted(std::uint32_t first, std::uint32_t last);
  void SetIndexFlag(bool flag);

  // Removes the rows marked deleted through a temporary file that replaces this one; the
  // rows kept are numbered anew from 1. Needs an exclusive open. Returns the rows kept.
  // follow, when given, is a record number turned into the new number of that row, or of
  // the next row kept after it, or of the last row (0 when none is left).
  std::uint32_t Pack(std::uint32_t* follow = nullptr);

 private:
  DbfFile() = default;
  void ReadHeader();
  void WriteMainHeader();
  void WriteHeader();
  std::string HeaderImage() const;
  void Require(bool ok) const;
  void RequireExclusive() const;
  std::uint64_t RecordOffset(std::uint32_t k) const;

  std::filesystem::path path_;
  std::unique_ptr<FileDevice> device_;
  OpenMode mode_ = OpenMode::kShared;
  TableLevel level_ = TableLevel::kDbase7;
  std::uint8_t versionByte_ = 0;
  std::vector<DbfField> fields_;
  std::uint32_t recordCount_ = 0;
  int headerLength_ = 0;
  int recordLength_ = 0;
  int codePage_ = 0;
  std::uint8_t driverId_ = 0;
  std::string languageDriver_;
  bool indexFlag_ = false;
  std::string mainHeader_;   // bytes 0-31 as last written
  std::string descriptors_;  // the header after its first 32 bytes, kept as the file has it
  std::string appendBuffer_;
  std::chrono::steady_clock::time_point lastAppendHeaderWrite_{};

  // Appends in quick succession hold the header back; a thread of its own writes it about a
  // second after the last of them, so readers of the open file and a power cut see every row
  // even when no further append comes. The lock covers the device, the count and the header.
  void StartHeaderKeeper();
  void StopHeaderKeeper();
  void KeepHeader();
  mutable std::mutex mutex_;
  std::condition_variable keeperWake_;
  std::thread keeper_;
  bool headerPending_ = false;
  bool keeperStop_ = false;
  bool headerDirty_ = false;  // changed since the open (matters for FoxPro tables)
};

}  // namespace ionlog::table
