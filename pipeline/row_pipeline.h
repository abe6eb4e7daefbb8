#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "alarms/alarm_monitor.h"
#include "trend/trend_row.h"
#include "audit/trail.h"
#include "broker/publisher.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"

namespace ionlog::pipeline {

// What happens to a result the meter sent, the same in the window and in the logger: a full
// table goes on in the next of its series, the row is stored, made due for the broker and
// checked against the alarm limits; an alarm the row starts goes to the broker as a message of
// its own (PREFIX/alarm). Runs on the table's (user-interface) thread.
class RowPipeline {
 public:
  // commands, when given, carry a full table on into the next of its series; they also tell
  // the publisher of every table opened and every pack.
  RowPipeline(table::MeasurementTable& table, table::TableCommands* commands);
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // Rows go to publisher from now on (null: none). The open table becomes due as opened.
  void SetPublisher(broker::Publisher* publisher);
  // The alarms that each stored row is checked against; the getter may give null.
  void SetAlarms(std::function<alarms::AlarmMonitor*()> alarms) { alarms_ = std::move(alarms); }

  // Appends one row from a result reply (AppendResult's rules: a notebook record whose key is
  // stored already is left out). True when a row was stored. Errors of the table propagate.
  bool Store(std::span<const std::uint8_t> reply, int notebookEntry);
  // The meter's serial number, read at the start of polling (nullopt: it did not say). It is
  // kept in the table's sidecar at once, in force from the next row stored, so that every
  // path that sends a row later (backlog, resend, publish) names the meter that measured it.
  void MeterSerial(const std::optional<std::string>& serial);
  const std::optional<std::string>& Serial() const { return serial_; }
  // The sample being measured: while not empty it is the note of every new polled row, cut to
  // the note's 255 bytes on a whole character.
  void SetSample(const std::string& sample);
  const std::string& Sample() const { return sample_; }
  // Appends an event to the open table's trail and returns its seq. Errors propagate: a change
  // whose event cannot be written is not made.
  std::uint64_t Record(std::string_view kind, const std::string& members);
  // The same for what has happened already (the meter changed): trouble is said, not thrown.
  void RecordOrSay(std::string_view kind, const std::string& members) {
    if (table_.IsOpen()) RecordIn(table_.Path(), kind, members);
  }
  // The open table's trail.
  audit::Trail& TableTrail() { return TrailOfTable(); }
  // The serial number the open table's sidecar holds for row n.
  std::optional<std::string> SerialFor(std::int64_t n);
  // Where the pipeline says what goes wrong beside the row (a sidecar that cannot be written).
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

 private:
  void CheckAlarms();
  // The stored row's event: its N, key, the hash of its bytes and the notebook entry.
  void RecordRow(int notebookEntry);
  void SayTrailTrouble(const std::string& trouble);
  // An event in table's trail, the open table's or another's; trouble is said, never thrown.
  void RecordIn(const std::filesystem::path& table, std::string_view kind,
                const std::string& members);
  // The table just opened: made, continued (both trails name the other) or opened, when its
  // rows after the last one recorded are given their events.
  void RecordOpened(table::TableOrigin origin);
  void CheckRowsAtOpen();
  void RecordSerial();
  audit::Trail& TrailOfTable();

  table::MeasurementTable& table_;
  table::TableCommands* commands_;
  broker::Publisher* publisher_ = nullptr;
  std::function<alarms::AlarmMonitor*()> alarms_;
  std::optional<std::string> serial_;
  std::string sample_;
  bool serialRead_ = false;  // the meter was asked (serial_ holds its answer)
  std::optional<audit::Trail> trail_;
  std::filesystem::path trailFor_;
  std::filesystem::path closed_;  // the table closed last
  std::string trailTrouble_;  // the last trouble said, said once
  std::function<void(const std::string&)> log_;
  std::optional<trend::RowDecoder> decoder_;
  std::filesystem::path decoderFor_;
};

}  // namespace ionlog::pipeline
