/*
 * Turns each meter reply into a stored table row and keeps the table's audit trail, the publisher
 * and the alarm monitor in step with it. Store runs one row through these steps in order: continue
 * a full table, record the serial, append, record the row's event, tell the publisher, then check
 * alarms. The constructor hooks the table commands so that opening, closing, copying and packing a
 * table reach the trails and the publisher. The trail and the row decoder are cached per table
 * path and rebuilt when the open table changes. Trail problems are logged once per distinct
 * message and never stop a row from being stored.
 */
#include "pipeline/row_pipeline.h"

#include <algorithm>

#include "broker/payload.h"
#include "device/task/append_result.h"
#include "audit/row_events.h"
#include "table/dbf_file.h"
#include "table/path_text.h"

namespace ionlog::pipeline {

RowPipeline::RowPipeline(table::MeasurementTable& table, table::TableCommands* commands)
    : table_(table), commands_(commands) {
  // Without commands no callbacks are set, so table switches, copies and packs go unrecorded and
  // unpublished.
  if (commands_ == nullptr) return;
  commands_->SetTableOpened([this](const std::filesystem::path& path, table::TableOrigin origin) {
    // RecordOpened runs before Track, so a reopened table's rows that were found without events
    // are in its trail before the publisher is told.
    RecordOpened(origin);
    // The mark of a new table is on disk before its first row is.
    if (publisher_ != nullptr) publisher_->Track(path, origin, table_.RecordCount());
  });
  commands_->SetTableClosing([this](const std::filesystem::path& path) {
    // Remembered for RecordOpened, so a table continued next can name this one and this one's
    // trail can name it.
    closed_ = path;
    RecordIn(path, "table_closed", "\"rows\":" + std::to_string(table_.RecordCount()));
  });
  commands_->SetTableCopied(
      [this](const std::filesystem::path& from, const std::filesystem::path& to) {
        RecordIn(from, "copied",
                 "\"to\":" + audit::JsonString(table::PathText(to)) +
                     ",\"rows\":" + std::to_string(table_.RecordCount()));
      });
  commands_->SetBeforePack([this](const std::filesystem::path& path) {
    if (publisher_ != nullptr) publisher_->BeforePack(path);
  });
  commands_->SetAfterPack([this](const std::filesystem::path& path, std::uint32_t rows) {
    if (publisher_ != nullptr) publisher_->AfterPack(path, rows);
  });
}

void RowPipeline::SetPublisher(broker::Publisher* publisher) {
  publisher_ = publisher;
  if (publisher_ == nullptr) return;
  if (table_.IsOpen()) {
    // A publisher set after the table was opened missed the open callback, so it is told of the
    // open table here with its current row count.
    publisher_->Track(table_.Path(), table::TableOrigin::kOpened, table_.RecordCount());
  }
}

bool RowPipeline::Store(std::span<const std::uint8_t> reply, int notebookEntry) {
  // A table whose row numbers are used up goes on in the next one of its series.
  if (commands_ != nullptr) commands_->ContinueWhenFull();
  // A table made or continued since the serial was read learns it before its row.
  RecordSerial();
  // When AppendResult stores nothing, no row event, publish or alarm check follows, though
  // RecordSerial has already run.
  if (!device::AppendResult(table_, reply, notebookEntry, sample_)) return false;
  RecordRow(notebookEntry);
  if (publisher_ != nullptr) publisher_->RowsStored(table_.Path(), table_.RecordCount());
  CheckAlarms();
  return true;
}

std::uint64_t RowPipeline::Record(std::string_view kind, const std::string& members) {
  // Unlike RecordIn, nothing is caught here: a failed append throws to the caller.
  return TrailOfTable().Append(kind, members);
}

void RowPipeline::RecordRow(int notebookEntry) {
  std::string trouble;
  try {
    const table::DbfFile& file = table_.File();
    std::string record;
    // RecNo is taken as the row just appended; its N is read back from the stored bytes, and a
    // table without an N field gives 0.
    table_.File().ReadRecord(table_.RecNo(), record);
    const int n = file.FieldIndex("N");
    const std::int64_t number =
        n < 0 ? 0
              : table::FieldInteger(record, file.Fields()[static_cast<std::size_t>(n)]).value_or(0);
    audit::Trail& trail = TrailOfTable();
    // Notebook entry 0 is written as JSON null, any other entry as its number.
    trail.Append("row", audit::RowMembers(file, record, number) + ",\"entry\":" +
                            (notebookEntry == 0 ? std::string("null")
                                                : std::to_string(notebookEntry)));
    trouble = trail.Problem();
  } catch (const std::exception& e) {
    // The row is stored; the next open finds it without its event and records it then.
    trouble = std::string("the row's event cannot be kept beside the table: ") + e.what();
  }
  SayTrailTrouble(trouble);
}

void RowPipeline::RecordIn(const std::filesystem::path& table, std::string_view kind,
                           const std::string& members) {
  std::string trouble;
  try {
    // The open table's cached trail is reused; any other path, such as the table just closed, gets
    // a Trail built for this one event.
    if (table_.IsOpen() && table == table_.Path()) {
      audit::Trail& trail = TrailOfTable();
      trail.Append(kind, members);
      trouble = trail.Problem();
    } else {
      audit::Trail trail(table);
      trail.Append(kind, members);
      trouble = trail.Problem();
    }
  } catch (const std::exception& e) {
    // The table goes on being used: what it holds matters more than the record of its use.
    trouble = std::string("the table's trail cannot be kept: ") + e.what();
  }
  SayTrailTrouble(trouble);
}

void RowPipeline::RecordOpened(table::TableOrigin origin) {
  if (!table_.IsOpen()) return;
  const std::filesystem::path path = table_.Path();
  const std::string name = audit::JsonString(table::PathText(path.filename()));
  if (origin == table::TableOrigin::kOpened) {
    // Rows found without events are recorded before table_opened, so they come before it in the
    // trail.
    CheckRowsAtOpen();
    RecordIn(path, "table_opened", "\"rows\":" + std::to_string(table_.RecordCount()));
  } else if (origin == table::TableOrigin::kContinued && !closed_.empty()) {
    RecordIn(closed_, "continued", "\"next\":" + name);
    RecordIn(path, "table_made",
             "\"continues\":" + audit::JsonString(table::PathText(closed_.filename())));
  } else {
    RecordIn(path, "table_made", "");
  }
}

void RowPipeline::CheckRowsAtOpen() {
  std::string trouble;
  try {
    audit::Trail& trail = TrailOfTable();
    // listed is false when no trail exists or it records no row; then every live row goes into one
    // event.
    const bool listed = trail.Exists() && trail.LastRowN().has_value();
    const std::int64_t last = trail.LastRowN().value_or(0);
    const table::DbfFile& file = table_.File();
    const int field = file.FieldIndex("N");
    // This return skips SayTrailTrouble, so the remembered trouble stays as it was.
    if (field < 0) return;
    const table::DbfField& nDef = file.Fields()[static_cast<std::size_t>(field)];
    // From the end back to the last row recorded: only what is new is read.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    std::string record;
    for (std::uint32_t k = file.RecordCount(); k >= 1; --k) {
      file.ReadRecord(k, record);
      if (record.empty() || record[0] == table::kDeletedFlag) continue;
      const std::int64_t n = table::FieldInteger(record, nDef).value_or(0);
      // Example: the trail's last N is 10 and the table holds N 1 to 12, so records 12 and 11 are
      // taken and 10 ends the scan; the reverse below puts them back as 11, 12.
      if (listed && n <= last) break;
      rows.emplace_back(n, record);
    }
    if (rows.empty()) return;
    std::reverse(rows.begin(), rows.end());
    if (!listed) {
      // A table that had no trail, or none of its rows in it: one event lists them all.
      std::string list;
      for (const auto& [n, row] : rows) {
        if (!list.empty()) list += ',';
        list += "{" + audit::RowMembers(file, row, n) + "}";
      }
      trail.Append("existing_rows", "\"rows\":[" + list + "],\"last_n\":" +
                                        std::to_string(rows.back().first));
    } else {
      // A crash between a row and its event, or another program appending.
      for (const auto& [n, row] : rows) {
        trail.Append("found", audit::RowMembers(file, row, n) +
                                  ",\"note\":\"found at open without an event\"");
      }
    }
    trouble = trail.Problem();
  } catch (const std::exception& e) {
    trouble = std::string("the table's rows cannot be checked against its trail: ") + e.what();
  }
  SayTrailTrouble(trouble);
}

void RowPipeline::SayTrailTrouble(const std::string& trouble) {
  // An empty message clears the memory, so trouble A, a success, then A again logs A twice, while
  // A followed by A logs it once.
  if (!trouble.empty() && trouble != trailTrouble_ && log_) log_(trouble);
  trailTrouble_ = trouble;
}

void RowPipeline::SetSample(const std::string& sample) {
  constexpr std::size_t kNoteBytes = 255;
  std::size_t end = std::min(sample.size(), kNoteBytes);
  // Never split a UTF-8 sequence: step back over continuation bytes.
  if (end < sample.size()) {
    while (end > 0 && (static_cast<unsigned char>(sample[end]) & 0xC0) == 0x80) --end;
  }
  sample_ = sample.substr(0, end);
}

void RowPipeline::MeterSerial(const std::optional<std::string>& serial) {
  serial_ = serial;
  serialRead_ = true;
  RecordSerial();
}

audit::Trail& RowPipeline::TrailOfTable() {
  // emplace replaces the previous trail, so a reference from an earlier call must not be kept
  // across a table change.
  if (!trail_ || trailFor_ != table_.Path()) {
    trail_.emplace(table_.Path());
    trailFor_ = table_.Path();
  }
  return *trail_;
}

std::optional<std::string> RowPipeline::SerialFor(std::int64_t n) {
  if (!table_.IsOpen()) return std::nullopt;
  try {
    // A closed table or a trail that cannot be read gives nullopt, the same as no serial recorded.
    return TrailOfTable().SerialFor(n);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void RowPipeline::RecordSerial() {
  // Nothing is written before MeterSerial has run once or while no table is open.
  if (!serialRead_ || !table_.IsOpen()) return;
  // The N the next row gets: one after the last row's, as AppendResult numbers it.
  std::int64_t next = 1;
  try {
    const int field = table_.File().FieldIndex("N");
    std::string record;
    // The last live record sets next; with no N field or no live record next stays 1, and an
    // unreadable N counts as 0 and gives 1.
    for (std::uint32_t k = table_.File().RecordCount(); k >= 1 && field >= 0; --k) {
      table_.File().ReadRecord(k, record);
      if (!record.empty() && record[0] == table::kDeletedFlag) continue;
      next = table::FieldInteger(record, table_.File().Fields()[static_cast<std::size_t>(field)])
                 .value_or(0) +
             1;
      break;
    }
  } catch (const std::exception&) {
    return;  // the row's own store says what is wrong with the table
  }
  std::string trouble;
  try {
    audit::Trail& trail = TrailOfTable();
    // Example: last N 41 gives next 42; if the trail already holds this serial for row 42, nothing
    // is appended, so repeated calls add no duplicate events.
    if (trail.SerialFor(next) == serial_) return;
    trail.Append("serial", "\"serial\":" + (serial_ ? audit::JsonString(*serial_) : "null") +
                               ",\"from_n\":" + std::to_string(next));
    trouble = trail.Problem();
  } catch (const std::exception& e) {
    // Polling goes on without it: the rows are what matters.
    trouble = std::string("the serial number cannot be kept beside the table: ") + e.what();
  }
  if (!trouble.empty() && trouble != trailTrouble_ && log_) log_(trouble);
  trailTrouble_ = trouble;
}

void RowPipeline::CheckAlarms() {
  alarms::AlarmMonitor* monitor = alarms_ ? alarms_() : nullptr;
  // No monitor (no getter, or a getter that returns null) or no current record (RecNo 0) means no
  // check.
  if (monitor == nullptr || table_.RecNo() == 0) return;
  // The decoder is built from the field list once per table path, so a table with other fields
  // gets its own decoder.
  if (!decoder_ || decoderFor_ != table_.Path()) {
    decoder_.emplace(table_.File().Fields());
    decoderFor_ = table_.Path();
  }
  if (!decoder_->Valid()) return;
  std::string record;
  table_.File().ReadRecord(table_.RecNo(), record);
  // Entries beyond this count after OnRow are taken as the alarms this row started; for example, 2
  // before and 3 after means only started[2] is published.
  const std::size_t before = monitor->Started().size();
  monitor->OnRow(decoder_->Decode(record));
  // Without a publisher the monitor still sees the row; only the messages are left out.
  if (publisher_ == nullptr) return;
  const std::vector<alarms::Alarm>& started = monitor->Started();
  if (started.size() <= before) return;
  const broker::StoredRow row = broker::CurrentRow(table_);
  for (std::size_t i = before; i < started.size(); ++i) {
    const alarms::Alarm& alarm = started[i];
    broker::AlarmMessage message;
    // Any kind other than high or low is sent as no_data.
    message.kind = alarm.kind == alarms::Alarm::Kind::kHigh  ? "high"
                   : alarm.kind == alarms::Alarm::Kind::kLow ? "low"
                                                             : "no_data";
    message.table = table::PathText(table_.Path().filename());
    message.n = alarm.n;
    message.unit = alarm.unit;
    message.channel = alarm.channel;
    message.text = alarm.text;
    message.time = broker::IsoLocalTime(row.date, row.time);
    message.serial = serial_;
    publisher_->PublishMessage("alarm",
                               broker::BuildAlarmPayload(message, table_.File().CodePage()));
  }
}

}  // namespace ionlog::pipeline
