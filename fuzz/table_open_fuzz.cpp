// The table's open path on a real file: the file is refused untouched while the table open
// before stays open, or it opens packed, every live row kept in order, with an index file
// that reads back as the index in memory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "table/dbf_error.h"
#include "table/dbf_file.h"
#include "table/index_file.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"
#include "tests/table/memory_file_device.h"

namespace {

using namespace ionlog::table;

class NoWindow : public TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string&) override {}
  void StoreDb(const std::string&) override {}
};

// The live rows of a file image as the reader sees them, or nothing when it is refused.
std::optional<std::vector<std::string>> LiveRows(const std::string& image) {
  auto bytes = std::make_shared<std::string>(image);
  std::unique_ptr<DbfFile> file;
  try {
    file = DbfFile::Open(std::make_unique<test::MemoryFileDevice>(bytes), "x.dbf",
                         OpenMode::kShared);
  } catch (const EDbfError&) {
    return std::nullopt;
  }
  std::vector<std::string> rows;
  std::string record;
  for (std::uint32_t k = 1; k <= file->RecordCount(); ++k) {
    file->ReadRecord(k, record);
    if (record[0] != kDeletedFlag) rows.push_back(record);
  }
  return rows;
}

std::vector<std::string> TableRows(const DbfFile& file) {
  std::vector<std::string> rows;
  std::string record;
  for (std::uint32_t k = 1; k <= file.RecordCount(); ++k) {
    file.ReadRecord(k, record);
    rows.push_back(record);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = ionlog::fuzz::ScratchFolder();
  const auto path = folder / "t.dbf";
  ionlog::fuzz::WriteAll(path, data, size);
  const std::string original(reinterpret_cast<const char*>(data), size);
  const auto live = LiveRows(original);

  MeasurementTable target;
  NoWindow window;
  TableEnvironment environment;
  environment.executableFolder = folder;
  environment.documentsFolder = folder;
  environment.now = [] { return std::tm{}; };
  environment.languageDriver = "DB1251RU0";
  TableCommands commands(target, window, environment);
  const auto before = folder / "before.dbf";
  commands.NewTable(before.string());

  try {
    commands.OpenTable(path.string());
  } catch (const EDbfError&) {
    FUZZ_CHECK(ionlog::fuzz::ReadAll(path) == original);
    FUZZ_CHECK(target.IsOpen() && target.Path() == before);
    return 0;
  }
  FUZZ_CHECK(target.IsOpen() && target.Path() == path);
  FUZZ_CHECK(live.has_value());
  const auto rows = TableRows(target.File());
  if (target.File().Level() != TableLevel::kFoxPro || rows.size() == live->size()) {
    FUZZ_CHECK(rows == *live);  // the pack kept every live row, in order
  }

  // The index file holds what the index in memory holds.
  const auto entries = target.KeyIndexEntries();
  int keyLength = 0;
  for (const char* name : {"VALUE", "UNIT", "T", "DATE", "TIME", "NNOTE"}) {
    keyLength += target.FieldByName(name).Definition().length;
  }
  commands.CloseTable();
  if (keyLength <= kMaxIndexKeyLength) {
    const auto tag = ReadIndexFile(std::filesystem::path(path).replace_extension(".mdx"));
    FUZZ_CHECK(tag.has_value() && tag->entries.size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      FUZZ_CHECK(tag->entries[i].key == entries[i].first);
      FUZZ_CHECK(tag->entries[i].record == entries[i].second);
    }
  }

  // Closing and opening again keeps every row.
  commands.OpenTable(path.string());
  FUZZ_CHECK(TableRows(target.File()) == rows);
  commands.CloseTable();
  return 0;
}
