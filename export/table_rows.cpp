#include "export/table_rows.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ionlog::exporting {

void ForEachRecord(table::MeasurementTable& table,
                   const std::function<void(std::string_view record)>& row) {
  table.First();
  const table::DbfFile& file = table.File();
  std::string chunk;
  if (table.IndexActive()) {
    for (; !table.Eof(); table.Next()) {
      file.ReadRecord(table.RecNo(), chunk);
      row(chunk);
    }
    return;
  }
  const auto length = static_cast<size_t>(file.RecordLength());
  const std::uint32_t rows = file.RecordCount();
  for (std::uint32_t first = 1; first <= rows;) {
    const std::uint32_t count = std::min(file.RecordsPerChunk(), rows - first + 1);
    file.ReadRecords(first, count, chunk);
    const std::string_view records = chunk;
    for (size_t at = 0; at < records.size(); at += length) row(records.substr(at, length));
    first += count;
  }
}

}  // namespace ionlog::exporting
