#include "pipeline/row_pipeline.h"

#include <algorithm>

#include "broker/payload.h"
#include "device/task/append_result.h"
#include "table/path_text.h"

namespace ionlog::pipeline {

RowPipeline::RowPipeline(table::MeasurementTable& table, table::TableCommands* commands)
    : table_(table), commands_(commands) {
  if (commands_ == nullptr) return;
  commands_->SetTableOpened([this](const std::filesystem::path& path, table::TableOrigin origin) {
    // The mark of a new table is on disk before its first row is.
    if (publisher_ != nullptr) publisher_->Track(path, origin, table_.RecordCount());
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
  publisher_->SetSerial(serial_);
  if (table_.IsOpen()) {
    publisher_->Track(table_.Path(), table::TableOrigin::kOpened, table_.RecordCount());
  }
}

bool RowPipeline::Store(std::span<const std::uint8_t> reply, int notebookEntry) {
  // A table whose row numbers are used up goes on in the next one of its series.
  if (commands_ != nullptr) commands_->ContinueWhenFull();
  if (!device::AppendResult(table_, reply, notebookEntry, sample_)) return false;
  if (publisher_ != nullptr) publisher_->RowsStored(table_.Path(), table_.RecordCount());
  CheckAlarms();
  return true;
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
  if (publisher_ != nullptr) publisher_->SetSerial(serial);
}

void RowPipeline::CheckAlarms() {
  alarms::AlarmMonitor* monitor = alarms_ ? alarms_() : nullptr;
  if (monitor == nullptr || table_.RecNo() == 0) return;
  if (!decoder_ || decoderFor_ != table_.Path()) {
    decoder_.emplace(table_.File().Fields());
    decoderFor_ = table_.Path();
  }
  if (!decoder_->Valid()) return;
  std::string record;
  table_.File().ReadRecord(table_.RecNo(), record);
  const std::size_t before = monitor->Started().size();
  monitor->OnRow(decoder_->Decode(record));
  if (publisher_ == nullptr) return;
  const std::vector<alarms::Alarm>& started = monitor->Started();
  if (started.size() <= before) return;
  const broker::StoredRow row = broker::CurrentRow(table_);
  for (std::size_t i = before; i < started.size(); ++i) {
    const alarms::Alarm& alarm = started[i];
    broker::AlarmMessage message;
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
