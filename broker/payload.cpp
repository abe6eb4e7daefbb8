/*
 * Turns stored measurement rows into the one-line JSON texts the broker and the logger's output
 * carry. Rows come either from raw records through RecordReader, which finds each field by name
 * once and then reads it by offset, or from the current row of an open MeasurementTable.
 * BuildPayload trims each stored text and brings it to UTF-8 through StoredTextAsUtf8. It turns
 * value and temperature into JSON numbers with JsonNumber and DATE plus TIME into ISO 8601 with
 * IsoLocalTime, and escapes each string through AppendString. BuildAlarmPayload does the same for
 * an AlarmMessage.
 */
#include "broker/payload.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "broker/code_page.h"
#include "broker/utf8.h"

namespace ionlog::broker {
namespace {

// The calendar fields of tm as if they were UTC, in seconds since 1970: the local wall-clock
// time less this instant's time_t is the offset in force (without a tm_gmtoff, which Windows
// lacks).
long long WallClockSeconds(const std::tm& tm) {
  using namespace std::chrono;
  // The chrono civil calendar counts days since 1970 without the local time zone: 2 January 1970
  // is day 1, so 01:00 that day gives 86400 + 3600 = 90000.
  const sys_days date = year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                        day(static_cast<unsigned>(tm.tm_mday));
  return date.time_since_epoch().count() * 86400LL + tm.tm_hour * 3600LL + tm.tm_min * 60LL +
         tm.tm_sec;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  text = TrimRight(text);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// Escapes only quote, backslash and bytes below 0x20. Bytes of 0x80 and up pass unchanged, so the
// result is UTF-8 only when text is.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Two digits at text[at]; -1 when they are not.
int TwoDigits(std::string_view text, std::size_t at) {
  // at + 2 > size guards both reads. A sign or a blank fails as a non-digit, so no partial number
  // comes back.
  if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The run of digits text starts with.
std::string_view Digits(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && IsDigit(text[count])) ++count;
  return text.substr(0, count);
}

// JSON allows no leading zeros: "007" is 7.
std::string_view WithoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // At least one digit is kept, so "000" becomes "0".
  return digits;
}

// How far a number in scientific notation may reach (1E+300, 1E-300): a double still holds it,
// and single-precision readings end near 1E+38 and 1E-45.
constexpr long kLargestPoint = 300;

// Names match without regard to ASCII letter case, so "ndev" finds NDEV; all other bytes must be
// equal.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// The stored temperature carries its unit: "21,96 °C".
std::string_view WithoutDegrees(std::string_view text) {
  text = TrimRight(text);
  constexpr std::string_view kDegrees = "\u00B0C";
  // The sign is matched in its UTF-8 form, so this runs on converted text. The blank before °C is
  // left for the Trim in JsonNumber.
  if (text.ends_with(kDegrees)) text.remove_suffix(kDegrees.size());
  return text;
}

}  // namespace

RecordReader::RecordReader(const std::vector<table::DbfField>& fields) {
  // A field the table lacks stays nullopt, and Read then gives it its blank value.
  const auto find = [&](std::string_view name) -> std::optional<table::DbfField> {
    for (const table::DbfField& field : fields) {
      if (SameName(field.name, name)) return field;
    }
    return std::nullopt;
  };
  n_ = find("N");
  device_ = find("NDEV");
  mode_ = find("MODE");
  channel_ = find("CHAN");
  unit_ = find("UNIT");
  ion_ = find("ION");
  value_ = find("VALUE");
  temperature_ = find("T");
  time_ = find("TIME");
  date_ = find("DATE");
  note_ = find("NOTE");
  nnote_ = find("NNOTE");
}

StoredRow RecordReader::Read(std::string_view record) const {
  // A field is read only when it lies wholly inside the record and after byte 0, which holds the
  // deletion flag.
  const auto fits = [&](const std::optional<table::DbfField>& field) {
    return field && field->offset >= 1 && field->length >= 0 &&
           static_cast<std::size_t>(field->offset + field->length) <= record.size();
  };
  const auto number = [&](const std::optional<table::DbfField>& field) -> std::int64_t {
    if (!fits(field)) return 0;
    // A field that does not parse as an integer also gives 0.
    return table::FieldInteger(record, *field).value_or(0);
  };
  const auto text = [&](const std::optional<table::DbfField>& field) -> std::string {
    if (!fits(field)) return {};
    return table::FieldText(record, *field);
  };
  StoredRow row;
  // A deleted record is still read in full; deleted only marks it.
  row.deleted = !record.empty() && record.front() == table::kDeletedFlag;
  row.n = number(n_);
  row.device = number(device_);
  row.mode = number(mode_);
  row.channel = number(channel_);
  row.unit = text(unit_);
  row.ion = text(ion_);
  row.value = text(value_);
  row.temperature = text(temperature_);
  row.time = text(time_);
  row.date = text(date_);
  row.note = text(note_);
  row.nnote = text(nnote_);
  return row;
}

// A new RecordReader is built for each call, so each call repeats the field lookup.
StoredRow RowFromRecord(const std::vector<table::DbfField>& fields, std::string_view record) {
  return RecordReader(fields).Read(record);
}

// Fields are read by name through the table's own access; deleted is left false.
StoredRow CurrentRow(table::MeasurementTable& table) {
  StoredRow row;
  row.n = table.FieldByName("N").AsInteger();
  row.device = table.FieldByName("NDEV").AsInteger();
  row.mode = table.FieldByName("MODE").AsInteger();
  row.channel = table.FieldByName("CHAN").AsInteger();
  row.unit = table.FieldByName("UNIT").AsText();
  row.ion = table.FieldByName("ION").AsText();
  row.value = table.FieldByName("VALUE").AsText();
  row.temperature = table.FieldByName("T").AsText();
  row.time = table.FieldByName("TIME").AsText();
  row.date = table.FieldByName("DATE").AsText();
  row.note = table.FieldByName("NOTE").AsText();
  row.nnote = table.FieldByName("NNOTE").AsText();
  return row;
}

std::optional<std::string> JsonNumber(std::string_view text, std::string_view decimalSeparator) {
  text = Trim(text);
  // Only '-' is taken as a sign. "+5" and ",5", which have no integer digits, give nullopt.
  std::string sign;
  if (!text.empty() && text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const std::string_view whole = Digits(text);
  if (whole.empty()) return std::nullopt;
  text.remove_prefix(whole.size());
  std::string_view fraction;
  // An exponent may follow the integer digits directly, with no fraction.
  if (!text.empty() && (text.front() == 'E' || text.front() == 'e')) {
    // "1E+003": no fraction
  } else if (!text.empty()) {
    // The table's separator, which may be longer than one byte, is tried first. Otherwise a single
    // '.' or ',' is taken, and any other character after the digits means no number.
    if (!decimalSeparator.empty() && text.starts_with(decimalSeparator)) {
      text.remove_prefix(decimalSeparator.size());
    } else if (text.front() == '.' || text.front() == ',') {
      text.remove_prefix(1);
    } else {
      return std::nullopt;
    }
    fraction = Digits(text);
    // A separator with no digits after it, as in "7,", is refused.
    if (fraction.empty()) return std::nullopt;
    text.remove_prefix(fraction.size());
  }
  // Only the integer part loses leading zeros, so "007,50" gives "7.50".
  if (text.empty()) {
    // The digits as stored: "7,020" is 7.020.
    std::string out = sign + std::string(WithoutLeadingZeros(whole));
    if (!fraction.empty()) out += "." + std::string(fraction);
    return out;
  }
  // Scientific notation, as concentrations are stored ("1,26E+001").
  if (text.front() != 'E' && text.front() != 'e') return std::nullopt;
  text.remove_prefix(1);
  bool negativeExponent = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negativeExponent = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::string_view exponentDigits = Digits(text);
  // The exponent digits must run to the end of the text, so "1E+" and "1E+3x" fail.
  if (exponentDigits.empty() || exponentDigits.size() != text.size()) return std::nullopt;
  const std::string_view exponentText = WithoutLeadingZeros(exponentDigits);
  int exponent = 0;
  const auto [end, ec] =
      std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // point counts digits before the decimal point once the exponent is applied. For "1,26E+001"
  // whole is "1", so point = 1 + 1 = 2.
  const long point = static_cast<long>(whole.size()) + (negativeExponent ? -exponent : exponent);
  // Beyond what a double holds, where parsers refuse the number or make it infinite.
  if (ec != std::errc() || point > kLargestPoint || point < -kLargestPoint) return std::nullopt;
  // The same digits with the decimal point moved: 1.26E+001 is 12.6, 1.23E-004 is 0.000123.
  const std::string digits = std::string(whole) + std::string(fraction);
  std::string shifted;
  // "1,23E-004" gives point = 1 - 4 = -3, and so "0." + "000" + "123" = "0.000123".
  if (point <= 0) {
    shifted = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    shifted = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // Otherwise the dot goes inside the digits: "126" with point 2 gives "12.6".
    const auto at = static_cast<std::size_t>(point);
    shifted = digits.substr(0, at) + "." + digits.substr(at);
  }
  // Moving the point can leave leading zeros: "0,05E+002" has digits "005" and point 3, which
  // gives "005" and then "5". The fraction part keeps its zeros.
  const std::size_t dot = shifted.find('.');
  const std::string_view integer = std::string_view(shifted).substr(0, dot);
  const std::string_view rest =
      dot == std::string::npos ? std::string_view{} : std::string_view(shifted).substr(dot);
  return sign + std::string(WithoutLeadingZeros(integer)) + std::string(rest);
}

std::optional<std::string> IsoLocalTime(std::string_view date, std::string_view time) {
  date = Trim(date);
  time = Trim(time);
  // dd.mm.yy and hh:nn:ss, the time separator being whatever the locale had.
  if (date.size() != 8 || date[2] != '.' || date[5] != '.' || time.size() != 8 ||
      IsDigit(time[2]) || IsDigit(time[5])) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_mday = TwoDigits(date, 0);
  tm.tm_mon = TwoDigits(date, 3) - 1;
  const int yy = TwoDigits(date, 6);
  tm.tm_hour = TwoDigits(time, 0);
  tm.tm_min = TwoDigits(time, 3);
  tm.tm_sec = TwoDigits(time, 6);
  // A -1 from TwoDigits fails here. A month above 12 or a day past the month's end is left to the
  // calendar check below.
  if (tm.tm_mday < 1 || tm.tm_mon < 0 || yy < 0 || tm.tm_hour < 0 || tm.tm_hour > 23 ||
      tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 59) {
    return std::nullopt;
  }
  // mktime would make 31.02 the 3rd of March.
  const std::chrono::year_month_day day{std::chrono::year(2000 + yy),
                                        std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                        std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  if (!day.ok()) return std::nullopt;
  // The year is 2000 + yy, so "01.01.99" is in 2099.
  tm.tm_year = 2000 + yy - 1900;
  // A value of -1 lets mktime decide whether summer time was in force at that local time.
  tm.tm_isdst = -1;
  // mktime changes only the copy. The printed fields come from tm, while the offset uses the
  // normalized copy and its time_t.
  std::tm normalized = tm;
  const std::time_t when = std::mktime(&normalized);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  // Local wall clock read as UTC, less the real instant: at UTC+3, 12:00 local is 09:00 UTC, 10800
  // s apart, which gives 180 minutes, printed "+03:00".
  const long offsetMinutes =
      static_cast<long>((WallClockSeconds(normalized) - static_cast<long long>(when)) / 60);
  const long absOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  // The 25 characters of yyyy-mm-ddThh:mm:ss+hh:mm and the NUL fit in 40 bytes.
  char text[40];
  // The wall-clock time as stored, with the offset in force at that moment.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", 2000 + yy,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                offsetMinutes < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
  return std::string(text);
}

std::string StoredTextAsUtf8(std::string_view text, int codePage) {
  // Text that is valid UTF-8 is kept even when a code page is given. Code page 0 goes straight to
  // Latin-1, because CodePageToUtf8 refuses it.
  if (IsValidUtf8(text)) return std::string(text);
  if (auto converted = CodePageToUtf8(text, codePage)) return *std::move(converted);
  return Utf8OrLatin1(text);
}

std::string BuildPayload(const StoredRow& row, std::string_view tableName,
                         std::string_view decimalSeparator,
                         const std::optional<std::string>& serial, int codePage) {
  // Trailing blanks go before conversion, so the texts under key are trimmed too.
  const auto text = [codePage](std::string_view stored) {
    return StoredTextAsUtf8(TrimRight(stored), codePage);
  };
  const std::string unit = text(row.unit);
  const std::string value = text(row.value);
  const std::string temperature = text(row.temperature);
  const std::string nnote = text(row.nnote);
  std::string out = "{\"n\":" + std::to_string(row.n);
  out += ",\"device\":" + std::to_string(row.device);
  out += ",\"mode\":" + std::to_string(row.mode);
  out += ",\"channel\":" + std::to_string(row.channel);
  out += ",\"unit\":";
  AppendString(out, unit);
  out += ",\"ion\":";
  AppendString(out, text(row.ion));
  out += ",\"value\":";
  // value_text carries the text even when value is null, so a reading that is no number is still
  // sent.
  out += JsonNumber(value, decimalSeparator).value_or("null");
  out += ",\"value_text\":";
  AppendString(out, value);
  out += ",\"temperature\":";
  out += JsonNumber(WithoutDegrees(temperature), decimalSeparator).value_or("null");
  out += ",\"time\":";
  // DATE and TIME are passed unconverted; IsoLocalTime trims them and reads only digits and
  // separator positions.
  if (auto iso = IsoLocalTime(row.date, row.time)) {
    AppendString(out, *iso);
  } else {
    out += "null";
  }
  out += ",\"notebook_entry\":";
  const std::string_view entry = Trim(nnote);
  std::uint64_t number = 0;
  // from_chars takes no sign or blank, so "+12", "12a" and values beyond 64 bits give null.
  const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), number);
  if (!entry.empty() && ec == std::errc() && end == entry.data() + entry.size()) {
    out += std::to_string(number);
  } else {
    out += "null";
  }
  out += ",\"note\":";
  AppendString(out, text(row.note));
  out += ",\"table\":";
  // The table name and the serial are converted with code page 0, so non-UTF-8 bytes in them are
  // read as Latin-1.
  AppendString(out, StoredTextAsUtf8(tableName, 0));
  out += ",\"serial\":";
  if (serial) {
    AppendString(out, StoredTextAsUtf8(*serial, 0));
  } else {
    out += "null";
  }
  // key repeats the trimmed, converted texts, not the raw stored bytes.
  out += ",\"key\":{\"value\":";
  AppendString(out, value);
  out += ",\"unit\":";
  AppendString(out, unit);
  out += ",\"t\":";
  AppendString(out, temperature);
  out += ",\"date\":";
  AppendString(out, text(row.date));
  out += ",\"time\":";
  AppendString(out, text(row.time));
  out += ",\"nnote\":";
  AppendString(out, nnote);
  out += "}}";
  return out;
}

std::string BuildAlarmPayload(const AlarmMessage& alarm, int codePage) {
  std::string out = "{\"kind\":";
  // kind and time are written without conversion, while unit and text are read in the table's code
  // page.
  AppendString(out, alarm.kind);
  out += ",\"table\":";
  AppendString(out, StoredTextAsUtf8(alarm.table, 0));
  out += ",\"n\":";
  // A missing row number is written as null.
  out += alarm.n ? std::to_string(*alarm.n) : "null";
  out += ",\"unit\":";
  AppendString(out, StoredTextAsUtf8(alarm.unit, codePage));
  out += ",\"channel\":" + std::to_string(alarm.channel);
  out += ",\"text\":";
  AppendString(out, StoredTextAsUtf8(alarm.text, codePage));
  out += ",\"time\":";
  if (alarm.time) {
    AppendString(out, *alarm.time);
  } else {
    out += "null";
  }
  out += ",\"serial\":";
  if (alarm.serial) {
    AppendString(out, StoredTextAsUtf8(*alarm.serial, 0));
  } else {
    out += "null";
  }
  out += "}";
  return out;
}

}  // namespace ionlog::broker
