#include "broker/table_rows.h"

#include <charconv>

#include "table/dbf_error.h"
#include "table/file_device.h"
#include "table/measurement_table.h"
#include "table/path_text.h"

namespace ionlog::broker {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

TableRows::TableRows(const std::filesystem::path& table) {
  auto device = table::OpenFileForInspection(table);
  if (!device) throw table::EDbfError("Unable to open file \"" + table::PathText(table) + "\"");
  file_ = table::DbfFile::Open(std::move(device), table, table::OpenMode::kShared);
  auto field = [this](std::string_view name) {
    Field f;
    const int index = file_->FieldIndex(name);
    if (index >= 0) {
      const table::DbfField& d = file_->Fields()[static_cast<std::size_t>(index)];
      f.offset = d.offset;
      f.length = d.length;
    }
    return f;
  };
  n_ = field("N");
  device_ = field("NDEV");
  mode_ = field("MODE");
  channel_ = field("CHAN");
  unit_ = field("UNIT");
  ion_ = field("ION");
  value_ = field("VALUE");
  t_ = field("T");
  time_ = field("TIME");
  date_ = field("DATE");
  note_ = field("NOTE");
  nnote_ = field("NNOTE");
  std::string_view rest = table::kKeyExpression;
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    const Field f = field(rest.substr(0, plus));
    if (f.offset < 0) {
      key_.clear();
      break;
    }
    key_.emplace_back(f.offset, f.length);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
  }
}

std::string TableRows::KeyOf(std::string_view record) const {
  std::string key;
  for (const auto& [offset, length] : key_) {
    key.append(record.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
  }
  return key;
}

StoredRow TableRows::RowOf(std::string_view record) const {
  auto text = [&](const Field& f) -> std::string {
    if (f.offset < 0) return {};
    return std::string(
        record.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.length)));
  };
  auto number = [&](const Field& f) -> std::int64_t {
    const std::string_view digits = Trimmed(text(f));
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  StoredRow row;
  row.n = number(n_);
  row.device = number(device_);
  row.mode = number(mode_);
  row.channel = number(channel_);
  row.unit = text(unit_);
  row.ion = text(ion_);
  row.value = text(value_);
  row.temperature = text(t_);
  row.time = text(time_);
  row.date = text(date_);
  row.note = text(note_);
  row.nnote = text(nnote_);
  return row;
}

std::uint32_t TableRows::Find(const std::string& key, std::uint32_t hint) const {
  if (key_.empty()) return 0;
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
