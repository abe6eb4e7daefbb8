/*
 * Walks the table's rows as raw record images. Without an active index the file is read by record
 * number in chunks of RecordsPerChunk records. With an index the cursor moves one row at a time,
 * and each record, read by RecNo, is gathered into chunks of the same size. ForEachRecord then
 * splits each block into single records.
 */
#include "export/table_rows.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ionlog::exporting {

void ForEachRecordBlock(table::MeasurementTable& table,
                        const std::function<void(std::string_view records)>& block) {
  table.First();
  const table::DbfFile& file = table.File();
  const auto length = static_cast<size_t>(file.RecordLength());
  // A zero record length would keep the splitting loop from advancing, so nothing is read.
  if (length == 0) return;
  std::string chunk;
  if (table.IndexActive()) {
    std::string record;
    for (; !table.Eof(); table.Next()) {
      file.ReadRecord(table.RecNo(), record);
      chunk += record;
      // Sends a block once it holds RecordsPerChunk records; the remainder goes out after the
      // loop.
      if (chunk.size() / length >= file.RecordsPerChunk()) {
        block(chunk);
        chunk.clear();
      }
    }
    if (!chunk.empty()) block(chunk);
    return;
  }
  const std::uint32_t rows = file.RecordCount();
  for (std::uint32_t first = 1; first <= rows;) {
    // Example: with 2,500 rows and 1,000 per chunk, the reads cover 1–1,000, then 1,001–2,000,
    // then min(1,000, 500) = 500 records from 2,001.
    const std::uint32_t count = std::min(file.RecordsPerChunk(), rows - first + 1);
    file.ReadRecords(first, count, chunk);
    block(chunk);
    first += count;
  }
}

void ForEachRecord(table::MeasurementTable& table,
                   const std::function<void(std::string_view record)>& row) {
  const auto length = static_cast<size_t>(table.File().RecordLength());
  if (length == 0) return;
  ForEachRecordBlock(table, [&](std::string_view records) {
    for (size_t at = 0; at < records.size(); at += length) row(records.substr(at, length));
  });
}

}  // namespace ionlog::exporting
