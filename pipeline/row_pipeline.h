#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "alarms/alarm_monitor.h"
#include "trend/trend_row.h"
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
  // The meter's serial number, read at the start of polling (nullopt: it did not say).
  void MeterSerial(const std::optional<std::string>& serial);
  const std::optional<std::string>& Serial() const { return serial_; }

 private:
  void CheckAlarms();

  table::MeasurementTable& table_;
  table::TableCommands* commands_;
  broker::Publisher* publisher_ = nullptr;
  std::function<alarms::AlarmMonitor*()> alarms_;
  std::optional<std::string> serial_;
  std::optional<trend::RowDecoder> decoder_;
  std::filesystem::path decoderFor_;
};

}  // namespace ionlog::pipeline
