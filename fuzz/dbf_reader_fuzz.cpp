// The DBF reader on an in-memory file: whatever the bytes, an open either refuses the file
// without touching it or gives a table that reads, writes and reopens consistently.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_files.h"
#include "table/dbf_error.h"
#include "table/dbf_file.h"
#include "tests/table/memory_file_device.h"

namespace {

using ionlog::table::DbfFile;
using ionlog::table::EDbfError;
using ionlog::table::OpenMode;
using ionlog::table::TableLevel;
using ionlog::table::test::MemoryFileDevice;

std::unique_ptr<DbfFile> OpenOn(const std::shared_ptr<std::string>& bytes, OpenMode mode) {
  try {
    return DbfFile::Open(std::make_unique<MemoryFileDevice>(bytes), "fuzz.dbf", mode);
  } catch (const EDbfError&) {
    return nullptr;
  }
}

// The header date is the only thing a second write may change.
std::string WithoutDate(std::string bytes) {
  if (bytes.size() >= 4) bytes.replace(1, 3, 3, '\0');
  return bytes;
}

void CheckFields(DbfFile& file) {
  if (file.RecordCount() == 0) return;
  std::string record;
  file.ReadRecord(file.RecordCount(), record);
  FUZZ_CHECK(record.size() == static_cast<std::size_t>(file.RecordLength()));
  for (const auto& field : file.Fields()) {
    FUZZ_CHECK(field.offset >= 1 && field.offset + field.length <= file.RecordLength());
    std::string copy = record;
    if (field.type == 'C') {
      // Text comes back byte for byte.
      ionlog::table::SetFieldText(copy, field, ionlog::table::FieldText(record, field));
      FUZZ_CHECK(copy == record);
    } else if (ionlog::table::IsIntegerField(field)) {
      const auto value = ionlog::table::FieldInteger(record, field);
      if (!value) continue;
      ionlog::table::SetFieldInteger(copy, field, *value);
      const std::string digits = std::to_string(*value);
      if (digits.size() <= static_cast<std::size_t>(field.length)) {
        FUZZ_CHECK(ionlog::table::FieldInteger(copy, field) == value);
      }
    }
    FUZZ_CHECK(copy.size() == record.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);

  auto bytes = std::make_shared<std::string>(original);
  { auto shared = OpenOn(bytes, OpenMode::kShared); }
  FUZZ_CHECK(*bytes == original);  // a shared open writes nothing

  auto file = OpenOn(bytes, OpenMode::kExclusive);
  if (!file) {
    FUZZ_CHECK(*bytes == original);  // a refused file is left as it was
    return 0;
  }
  if (file->HeaderLength() == 0) return 0;
  const bool foxPro = file->Level() == TableLevel::kFoxPro;
  if (foxPro) {
    FUZZ_CHECK(*bytes == original);  // FoxPro headers are never rewritten by an open
  } else {
    // The file ends with the end byte right after the last whole record.
    const std::uint64_t end = static_cast<std::uint64_t>(file->HeaderLength()) +
                              static_cast<std::uint64_t>(file->RecordCount()) *
                                  static_cast<std::uint64_t>(file->RecordLength());
    FUZZ_CHECK(bytes->size() == end + 1 && bytes->back() == 0x1A);
  }
  CheckFields(*file);
  const auto count = file->RecordCount();
  const auto fields = file->Fields().size();
  file.reset();

  // Reopening what the open left changes nothing more: the count and the fields stand.
  const std::string mended = *bytes;
  file = OpenOn(bytes, OpenMode::kExclusive);
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(file->RecordCount() == count && file->Fields().size() == fields);
  file.reset();
  FUZZ_CHECK(WithoutDate(*bytes) == WithoutDate(mended));
  if (foxPro) FUZZ_CHECK((*bytes)[0] == original[0] && (*bytes)[28] == original[28]);

  // An appended row reads back as written.
  file = OpenOn(bytes, OpenMode::kExclusive);
  std::string row = file->BlankRecord();
  for (std::size_t i = 1; i < row.size(); ++i) row[i] = static_cast<char>('A' + i % 26);
  const auto number = file->Append(row);
  FUZZ_CHECK(number == count + 1);
  std::string back;
  file->ReadRecord(number, back);
  FUZZ_CHECK(back == row);
  file.reset();
  if (foxPro) FUZZ_CHECK((*bytes)[0] == original[0] && (*bytes)[28] == original[28]);
  file = OpenOn(bytes, OpenMode::kShared);
  FUZZ_CHECK(file != nullptr && file->RecordCount() == count + 1);
  return 0;
}
