#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <optional>
#include "broker/payload.h"
#include "table/dbf_file.h"

namespace ionlog::broker {

// A measurement table read for publishing: without taking its lock (the window may hold it,
// or pack it meanwhile), records counted from the file's size. Throws EDbfError.
class TableRows {
 public:
  explicit TableRows(const std::filesystem::path& table);

  std::uint32_t Count() const { return file_->RecordCount(); }
  std::size_t RecordLength() const { return static_cast<std::size_t>(file_->RecordLength()); }
  std::uint32_t RecordsPerChunk() const { return file_->RecordsPerChunk(); }
  // Records first..first+count-1 back to back.
  void Read(std::uint32_t first, std::uint32_t count, std::string& buffer) const {
    file_->ReadRecords(first, count, buffer);
  }
  // The unique key of a record (the key fields at their full length); empty when the table
  // lacks a key field.
  std::string KeyOf(std::string_view record) const;
  StoredRow RowOf(std::string_view record) const { return reader_.Read(record); }
  // The payload of a record: the one way a stored row becomes a message, whichever path sends
  // it (live, backlog, resend, publish, the logger's output): the texts read in the table's
  // code page, the serial number the sidecar holds for the row's N.
  std::string Payload(std::string_view record, std::string_view decimalSeparator) const;
  // The same for a row read otherwise (the current row of an open table).
  std::string Payload(const StoredRow& row, std::string_view decimalSeparator) const;
  // The code page the table declares for its texts (0: none).
  int CodePage() const { return file_->CodePage(); }
  static bool Deleted(std::string_view record) { return !record.empty() && record[0] == table::kDeletedFlag; }
  // The record holding key, searched from hint backwards and then everywhere; 0 when none.
  std::uint32_t Find(const std::string& key, std::uint32_t hint) const;
  // The last record that is not deleted, at or before record; 0 when none.
  std::uint32_t LiveAtOrBefore(std::uint32_t record) const;

 private:
  std::unique_ptr<table::DbfFile> file_;
  std::vector<int> keyFields_;  // positions of the key fields; empty without a key
  RecordReader reader_;
  std::string name_;                // the table's file name, as the payload names it
  // The sidecar's serial numbers by the first N they hold for, read once when a payload first
  // needs them (a TableRows lives for one look at the table).
  mutable std::optional<std::vector<std::pair<std::int64_t, std::optional<std::string>>>> serials_;
  std::filesystem::path path_;
};

}  // namespace ionlog::broker
