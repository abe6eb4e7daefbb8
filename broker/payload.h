#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/dbf_field.h"
#include "table/measurement_table.h"

namespace ionlog::broker {

// One stored measurement row: the numbers and the texts as the table holds them (texts are the
// stored bytes, in whatever code page the table was written).
struct StoredRow {
  std::int64_t n = 0;
  std::int64_t device = 0;
  std::int64_t mode = 0;
  std::int64_t channel = 0;
  std::string unit, ion, value, temperature, time, date, note, nnote;
  bool deleted = false;  // the record is marked deleted
};

// Reads rows from raw records of a measurement table (deletion flag included, as
// table::DbfFile::ReadRecords gives them), the fields looked up once. A field the table lacks,
// or that lies beyond a short record, reads as blank.
class RecordReader {
 public:
  explicit RecordReader(const std::vector<table::DbfField>& fields);
  StoredRow Read(std::string_view record) const;

 private:
  std::optional<table::DbfField> n_, device_, mode_, channel_, unit_, ion_, value_, temperature_,
      time_, date_, note_, nnote_;
};

// The same for one record.
StoredRow RowFromRecord(const std::vector<table::DbfField>& fields, std::string_view record);

// The current row of an open measurement table.
StoredRow CurrentRow(table::MeasurementTable& table);

// The result as one line of JSON (RFC 8259, UTF-8), the same for the broker and the logger's
// output: {"n","device","mode","channel","unit","ion","value","value_text","temperature","time",
// "notebook_entry","note","table","serial","key"}; the last two came later and stand at the end.
// - Texts lose their trailing blanks. Stored bytes that are not UTF-8 are read in codePage (the
//   table's declared code page, 0 for none); where that fails, each such byte stands for the
//   character of its number (Latin-1). tableName is read the same way without a code page.
// - value and temperature are the numbers their texts show ("7,020" -> 7.020, the digits kept;
//   "1,26E+001" -> 12.6; "21,96 °C" -> 21.96), null when the text is empty or no number.
// - time is ISO 8601 with the local offset of that moment (DATE dd.mm.yy, the years 20yy),
//   null when DATE or TIME is empty or no real date and time.
// - notebook_entry is NNOTE as a number, null when empty, not digits or beyond 64 bits.
// - serial is the meter's serial number as text, null when it is not known.
// - key holds the stored texts of the key fields: {"value","unit","t","date","time","nnote"};
//   with the table name it names the row, since the table's key is unique.
std::string BuildPayload(const StoredRow& row, std::string_view tableName,
                         std::string_view decimalSeparator,
                         const std::optional<std::string>& serial = std::nullopt, int codePage = 0);

// An alarm a stored row raised, for PREFIX/alarm.
struct AlarmMessage {
  std::string kind;   // "high", "low" or "no_data"
  std::string table;  // the table's file name
  std::optional<std::int64_t> n;  // the row that raised it
  std::string unit;   // empty for "no data"
  int channel = 0;
  std::string text;   // "pH 7.62 > 7.50"
  std::optional<std::string> time;    // ISO 8601 with offset (the row's DATE and TIME)
  std::optional<std::string> serial;  // the meter's serial number
};
// {"kind","table","n","unit","channel","text","time","serial"}, one line of UTF-8 JSON; texts
// that are not UTF-8 are read in codePage as in BuildPayload, missing values are null.
std::string BuildAlarmPayload(const AlarmMessage& alarm, int codePage = 0);

// The parts of BuildPayload, for their own tests: a number text as JSON ("7,02" -> "7.02";
// no number: nullopt), and DATE + TIME as ISO 8601 with the offset of the local time zone.
std::optional<std::string> JsonNumber(std::string_view text, std::string_view decimalSeparator);
std::optional<std::string> IsoLocalTime(std::string_view date, std::string_view time);
// Stored bytes as UTF-8: as they are when they are UTF-8, else read in codePage, else Latin-1.
std::string StoredTextAsUtf8(std::string_view text, int codePage);

}  // namespace ionlog::broker
