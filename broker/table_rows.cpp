#include "broker/table_rows.h"

#include "audit/trail.h"
#include "table/dbf_error.h"
#include "table/file_device.h"
#include "table/measurement_table.h"
#include "table/path_text.h"

namespace ionlog::broker {

namespace {

std::unique_ptr<table::DbfFile> OpenUnlocked(const std::filesystem::path& table) {
  auto device = table::OpenFileForInspection(table);
  if (!device) throw table::EDbfError("Unable to open file \"" + table::PathText(table) + "\"");
  return table::DbfFile::Open(std::move(device), table, table::OpenMode::kShared);
}

}  // namespace

TableRows::TableRows(const std::filesystem::path& table)
    : file_(OpenUnlocked(table)),
      reader_(file_->Fields()),
      name_(table::PathText(table.filename())),
      path_(table) {
  try {
    keyFields_ = table::KeyFieldIndexes(*file_);
  } catch (const table::EDbfError&) {
    // Without the key no row can be named: nothing is marked, everything is due.
  }
}

std::string TableRows::KeyOf(std::string_view record) const {
  std::string key;
  table::AppendRecordKey(file_->Fields(), keyFields_, record, key);
  return key;
}

std::string TableRows::Payload(std::string_view record, std::string_view decimalSeparator) const {
  return Payload(RowOf(record), decimalSeparator);
}

std::string TableRows::Payload(const StoredRow& row, std::string_view decimalSeparator) const {
  if (!serials_) {
    serials_.emplace();
    try {
      audit::Trail trail(path_);
      *serials_ = trail.Serials();
    } catch (const std::exception&) {
      // An unreadable sidecar leaves the serial unknown; the row goes all the same.
    }
  }
  // The last serial event that had begun by this row.
  std::optional<std::string> serial;
  std::int64_t since = 0;
  for (const auto& [from, text] : *serials_) {
    if (from <= row.n && from >= since) {
      since = from;
      serial = text;
    }
  }
  return BuildPayload(row, name_, decimalSeparator, serial, CodePage());
}

std::uint32_t TableRows::Find(const std::string& key, std::uint32_t hint) const {
  if (keyFields_.empty()) return 0;
  std::string buffer;
  const std::uint32_t count = Count();
  if (hint >= 1 && hint <= count) {
    file_->ReadRecord(hint, buffer);
    if (!Deleted(buffer) && KeyOf(buffer) == key) return hint;
  }
  // Rows are removed, never inserted: a row that moved is found before its old place.
  const std::size_t length = RecordLength();
  std::uint32_t end = std::min(hint == 0 ? count : hint, count);
  while (end >= 1) {
    const std::uint32_t chunk = std::min(RecordsPerChunk(), end);
    const std::uint32_t first = end - chunk + 1;
    Read(first, chunk, buffer);
    for (std::uint32_t i = chunk; i-- > 0;) {
      const std::string_view record = std::string_view(buffer).substr(i * length, length);
      if (!Deleted(record) && KeyOf(record) == key) return first + i;
    }
    end = first - 1;
  }
  // Not before the hint: look after it too (a table edited elsewhere).
  for (std::uint32_t first = std::max<std::uint32_t>(hint, 0) + 1; first <= count;) {
    const std::uint32_t chunk = std::min(RecordsPerChunk(), count - first + 1);
    Read(first, chunk, buffer);
    for (std::uint32_t i = 0; i < chunk; ++i) {
      const std::string_view record = std::string_view(buffer).substr(i * length, length);
      if (!Deleted(record) && KeyOf(record) == key) return first + i;
    }
    first += chunk;
  }
  return 0;
}

std::uint32_t TableRows::LiveAtOrBefore(std::uint32_t record) const {
  std::string buffer;
  for (std::uint32_t k = std::min(record, Count()); k >= 1; --k) {
    file_->ReadRecord(k, buffer);
    if (!Deleted(buffer)) return k;
  }
  return 0;
}

}  // namespace ionlog::broker
