/*
 * Validates what loggers publish (results, alarms, table state and resend replies) and turns each
 * into a typed row. Every check starts with Parse, which drives nlohmann's SAX parser through
 * KeepNumbers to build the document while keeping each fractional number's text and refusing NUL
 * bytes, deep nesting and numbers beyond a double. Fields then reads named members of one object
 * under width and range limits, recording only the first problem in the caller's string. Each
 * Check function can therefore read every field and test Ok once at the end. A failing check
 * returns nullopt with problem naming the reason.
 */
#include "collector/message_check.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "broker/utf8.h"

namespace ionlog::collector {
namespace {

using nlohmann::json;

// Widths of the measurement table's fields, in characters.
constexpr std::size_t kTextWidth = 25;   // UNIT, ION, VALUE, T
constexpr std::size_t kDateWidth = 8;    // DATE, TIME
constexpr std::size_t kNoteWidth = 255;  // NOTE
constexpr std::size_t kNnoteWidth = 5;   // NNOTE
constexpr std::size_t kNameWidth = 255;  // a table's file name
constexpr std::size_t kSerialWidth = 64;
constexpr std::size_t kKindWidth = 16;
// N(5,0) holds five digits, so at most 99999, and with a minus sign only four, so down to -9999.
constexpr std::int64_t kSmallMin = -9999, kSmallMax = 99999;  // NDEV, MODE, CHAN: N(5,0)
// Objects and arrays count alike toward this depth.
constexpr std::size_t kMaxDepth = 8;
constexpr std::size_t kMaxStateTables = 10000;
// Longer number texts are refused even when a double could hold them.
constexpr std::size_t kMaxNumberText = 40;

// Builds the document as nlohmann's own parser does, but keeps each fractional number's text
// as it stood (as a binary value, which JSON text cannot produce otherwise): "7.00" stays
// "7.00" and not 7.0. Refuses a NUL in a text, deep nesting and numbers beyond a double.
class KeepNumbers {
 public:
  // The DOM parser is made with exceptions off, so its errors come back as false returns.
  explicit KeepNumbers(json& root) : dom_(root, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  // A fractional number is stored as a binary value holding its bytes, e.g. "7.00", which
  // Fields::Number reads back; a literal such as 1e999 parses to infinity and is refused.
  bool number_float(json::number_float_t v, const std::string& text) {
    if (!std::isfinite(v) || text.size() > kMaxNumberText) return Fail("a number out of range");
    json::binary_t raw(std::vector<std::uint8_t>(text.begin(), text.end()));
    return dom_.binary(raw);
  }
  bool string(std::string& v) {
    if (v.find('\0') != std::string::npos) return Fail("a NUL in a text");
    return dom_.string(v);
  }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  // The depth is raised before delegating; on refusal the parse stops, so the count is not used
  // again.
  bool start_object(std::size_t n) { return ++depth_ <= kMaxDepth ? dom_.start_object(n) : Deep(); }
  bool key(std::string& k) {
    if (k.find('\0') != std::string::npos) return Fail("a NUL in a name");
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxDepth ? dom_.start_array(n) : Deep(); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Any syntax error, bad UTF-8 or text after the value ends here, since Parse asks for a strict
  // parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return Fail("not JSON in UTF-8 (or something after it)");
  }
  const std::string& Problem() const { return problem_; }

 private:
  // The first reason wins; later calls keep it and only return false.
  bool Fail(const char* why) {
    if (problem_.empty()) problem_ = why;
    return false;
  }
  bool Deep() { return Fail("nested too deep"); }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  std::string problem_;
};

std::optional<json> Parse(std::string_view payload, std::string& problem) {
  // The parser takes a NUL byte for the end of its input: JSON after which one stood would pass.
  if (payload.find('\0') != std::string_view::npos) {
    problem = "a NUL byte (no JSON text holds one)";
    return std::nullopt;
  }
  json root;
  KeepNumbers keep(root);
  // strict true makes anything but whitespace after the first value an error.
  const bool ok = json::sax_parse(payload.begin(), payload.end(), &keep,
                                  json::input_format_t::json, true);
  // Both are checked: a callback's false makes sax_parse fail, and a problem recorded without
  // failure still refuses the document.
  if (!ok || !keep.Problem().empty()) {
    problem = keep.Problem().empty() ? "not JSON in UTF-8 (or something after it)" : keep.Problem();
    return std::nullopt;
  }
  return root;
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts once;
// it assumes the text is valid UTF-8.
std::size_t Characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The checks of one object's fields; the first failure is kept.
class Fields {
 public:
  Fields(const json& object, std::string& problem, std::string where = "")
      : object_(object), problem_(problem), where_(std::move(where)) {}

  bool Ok() const { return problem_.empty(); }

  // Absent or null gives nullopt, with a problem only when required; width is in characters, so
  // width 8 takes "12:30:45" and refuses one more character.
  std::optional<std::string> Text(const char* name, std::size_t width, bool required) {
    const json* v = Find(name);
    if (v == nullptr) return Missing(name, required), std::nullopt;
    if (!v->is_string()) return Fail(name, "is not a text"), std::nullopt;
    const std::string& text = v->get_ref<const std::string&>();
    if (Characters(text) > width) {
      return Fail(name, "is longer than " + std::to_string(width) + " characters"), std::nullopt;
    }
    return text;
  }
  // An unsigned value above high is left unset and then reported as out of range, which keeps the
  // cast to int64 from wrapping; e.g. 18446744073709551615 fails. A fractional number, held as
  // binary, is "not a whole number".
  std::optional<std::int64_t> Integer(const char* name, std::int64_t low, std::int64_t high,
                                      bool required) {
    const json* v = Find(name);
    if (v == nullptr) return Missing(name, required), std::nullopt;
    std::optional<std::int64_t> value;
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(high)) value = static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
      value = v->get<std::int64_t>();
    } else {
      return Fail(name, "is not a whole number"), std::nullopt;
    }
    if (!value || *value < low || *value > high) {
      return Fail(name, "is not within " + std::to_string(low) + ".." + std::to_string(high)),
             std::nullopt;
    }
    return value;
  }
  // A number's text as written.
  std::optional<std::string> Number(const char* name) {
    const json* v = Find(name);
    if (v == nullptr) return std::nullopt;
    if (v->is_binary()) {
      const auto& raw = v->get_binary();
      return std::string(raw.begin(), raw.end());
    }
    if (v->is_number_integer()) return v->dump();
    return Fail(name, "is not a number"), std::nullopt;
  }
  // The text may have at most 64 characters before IsIsoTime checks it.
  std::optional<std::string> Time(const char* name) {
    std::optional<std::string> text = Text(name, 64, false);
    if (text && !IsIsoTime(*text)) return Fail(name, "is no real date and time"), std::nullopt;
    return text;
  }
  // null or absent
  const json* Find(const char* name) const {
    const auto it = object_.find(name);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  // Public so the Check functions can add their own failures; where_ prefixes the message, as in
  // key: "unit" is missing.
  void Fail(const char* name, const std::string& why) {
    if (problem_.empty()) problem_ = where_ + "\"" + name + "\" " + why;
  }

 private:
  void Missing(const char* name, bool required) {
    if (required) Fail(name, "is missing");
  }

  const json& object_;
  std::string& problem_;
  std::string where_;
};

// Gives -1 when the two characters from at are past the end or not both ASCII digits; ("1234", 2)
// gives 34.
int TwoDigits(std::string_view text, std::size_t at) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (at + 2 > text.size() || !digit(at) || !digit(at + 1)) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

// The shortest accepted form, seconds then Z, is 20 characters; the fraction may have 1 to 9
// digits, the offset up to 15:59.
bool IsIsoTime(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.f...](Z|+HH:MM|-HH:MM)
  if (t.size() < 20) return false;
  const int centuries = TwoDigits(t, 0), years = TwoDigits(t, 2);
  if (centuries < 0 || years < 0 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':') {
    return false;
  }
  const int year = centuries * 100 + years, month = TwoDigits(t, 5), day = TwoDigits(t, 8);
  const int hour = TwoDigits(t, 11), minute = TwoDigits(t, 14), second = TwoDigits(t, 17);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // A year is leap when divisible by 4 but not by 100, or by 400; only February gains a day.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // Seconds stop at 59, so a leap second of 60 is refused.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start || at - start > 9) return false;
  }
  std::string_view zone = t.substr(at);
  if (zone == "Z") return true;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  const int zoneHours = TwoDigits(zone, 1), zoneMinutes = TwoDigits(zone, 4);
  return zoneHours >= 0 && zoneHours <= 15 && zoneMinutes >= 0 && zoneMinutes <= 59;
}

// A prefix needs at least one character, at most 512, valid UTF-8, no control byte or DEL, neither
// MQTT wildcard (+ and #), and no empty level: "a/b" passes, "/a", "a//b" and "a/" fail.
bool ValidPrefix(std::string_view prefix) {
  if (prefix.empty() || Characters(prefix) > 512 || !broker::IsValidUtf8(prefix)) return false;
  std::size_t levelLength = 0;
  for (const char c : prefix) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '+' || c == '#') return false;
    if (c == '/') {
      if (levelLength == 0) return false;
      levelLength = 0;
    } else {
      ++levelLength;
    }
  }
  return levelLength > 0;
}

// Copies valid sequences whole; each invalid byte or ASCII control byte becomes one fixed
// three-byte sequence and the scan moves on by one byte.
std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = broker::Utf8SequenceLength(text, at);
    const auto byte = static_cast<unsigned char>(text[at]);
    if (length == 0 || (length == 1 && (byte < 0x20 || byte == 0x7F))) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

// n and table are required, key must be an object, and its six fields are required texts; every
// other field is optional and checked only when present and not null.
std::optional<ResultRow> CheckResult(std::string_view payload, std::string& problem) {
  const std::optional<json> p = Parse(payload, problem);
  if (!p) return std::nullopt;
  if (!p->is_object()) return problem = "not a JSON object", std::nullopt;
  Fields f(*p, problem);
  ResultRow row;
  row.n = f.Integer("n", kMinN, kMaxN, true).value_or(0);
  row.table = f.Text("table", kNameWidth, true).value_or("");
  if (f.Ok() && row.table.empty()) f.Fail("table", "is empty");
  const json* key = f.Find("key");
  if (f.Ok() && (key == nullptr || !key->is_object())) {
    problem = "no \"key\" (published by a logger that does not send its rows' key fields)";
    return std::nullopt;
  }
  // Stops before reading key when an earlier field failed, since key may then be absent.
  if (!f.Ok()) return std::nullopt;
  Fields k(*key, problem, "key: ");
  row.keyValue = k.Text("value", kTextWidth, true).value_or("");
  row.keyUnit = k.Text("unit", kTextWidth, true).value_or("");
  row.keyT = k.Text("t", kTextWidth, true).value_or("");
  row.keyDate = k.Text("date", kDateWidth, true).value_or("");
  row.keyTime = k.Text("time", kDateWidth, true).value_or("");
  row.keyNnote = k.Text("nnote", kNnoteWidth, true).value_or("");
  row.serial = f.Text("serial", kSerialWidth, false);
  row.device = f.Integer("device", kSmallMin, kSmallMax, false);
  row.mode = f.Integer("mode", kSmallMin, kSmallMax, false);
  row.channel = f.Integer("channel", kSmallMin, kSmallMax, false);
  row.unit = f.Text("unit", kTextWidth, false);
  row.ion = f.Text("ion", kTextWidth, false);
  row.value = f.Number("value");
  row.valueText = f.Text("value_text", kTextWidth, false);
  row.temperature = f.Number("temperature");
  row.time = f.Time("time");
  // notebook_entry must be a whole number from 0 to 99999 and is kept as its decimal text.
  if (const auto entry = f.Integer("notebook_entry", 0, kSmallMax, false)) {
    row.notebookEntry = std::to_string(*entry);
  }
  row.note = f.Text("note", kNoteWidth, false);
  if (!f.Ok()) return std::nullopt;
  return row;
}

std::optional<AlarmRow> CheckAlarm(std::string_view payload, std::string& problem) {
  const std::optional<json> p = Parse(payload, problem);
  if (!p) return std::nullopt;
  if (!p->is_object()) return problem = "not a JSON object", std::nullopt;
  Fields f(*p, problem);
  AlarmRow alarm;
  // kind and serial are checked but not kept, since the whole payload is stored as it came.
  f.Text("kind", kKindWidth, false);
  f.Text("serial", kSerialWidth, false);
  alarm.table = f.Text("table", kNameWidth, false);
  alarm.n = f.Integer("n", kMinN, kMaxN, false);
  alarm.unit = f.Text("unit", kTextWidth, false);
  alarm.channel = f.Integer("channel", kSmallMin, kSmallMax, false);
  alarm.text = f.Text("text", kNoteWidth, false);
  alarm.time = f.Time("time");
  // The published JSON is kept as a whole: fractional numbers anywhere in it are fine, but
  // nothing nested beyond what an alarm holds.
  for (const auto& [name, value] : p->items()) {
    if (value.is_structured()) f.Fail(name.c_str(), "is not a single value");
  }
  if (!f.Ok()) return std::nullopt;
  return alarm;
}

// Takes an array of tables, or a single object read as a one-entry array; entries are numbered
// from 1 in messages.
std::optional<std::vector<TableState>> CheckState(std::string_view payload, std::string& problem) {
  const std::optional<json> p = Parse(payload, problem);
  if (!p) return std::nullopt;
  if (!p->is_array() && !p->is_object()) return problem = "not a JSON array", std::nullopt;
  const json list = p->is_array() ? *p : json::array({*p});
  if (list.size() > kMaxStateTables) return problem = "too many tables", std::nullopt;
  std::vector<TableState> tables;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    const std::string where = "table " + std::to_string(i + 1) + ": ";
    if (!entry.is_object()) return problem = where + "not a JSON object", std::nullopt;
    Fields f(entry, problem, where);
    TableState state;
    state.table = f.Text("table", kNameWidth, true).value_or("");
    if (f.Ok() && state.table.empty()) f.Fail("table", "is empty");
    state.rows = f.Integer("rows", 0, kMaxN, true).value_or(0);
    // first_n and last_n are required only when rows is above zero.
    const auto first = f.Integer("first_n", kMinN, kMaxN, state.rows > 0);
    const auto last = f.Integer("last_n", kMinN, kMaxN, state.rows > 0);
    if (!f.Ok()) return std::nullopt;
    if (state.rows > 0) {
      state.firstN = *first;
      state.lastN = *last;
      // rows must fit the range: first_n 5 and last_n 7 allow at most 3 rows.
      if (state.firstN > state.lastN || state.rows > state.lastN - state.firstN + 1) {
        return problem = where + "\"rows\", \"first_n\" and \"last_n\" do not agree", std::nullopt;
      }
    }
    tables.push_back(std::move(state));
  }
  return tables;
}

std::optional<ResentReply> CheckResent(std::string_view payload, std::string& problem) {
  const std::optional<json> p = Parse(payload, problem);
  if (!p) return std::nullopt;
  if (!p->is_object()) return problem = "not a JSON object", std::nullopt;
  Fields f(*p, problem);
  ResentReply reply;
  reply.table = f.Text("table", kNameWidth, true).value_or("");
  reply.from = f.Integer("from", kMinN, kMaxN, true).value_or(0);
  reply.to = f.Integer("to", kMinN, kMaxN, true).value_or(0);
  // refused is set whenever an "error" member is present, even one that is null.
  reply.refused = p->contains("error");
  if (!f.Ok()) return std::nullopt;
  if (reply.from > reply.to) return problem = "\"from\" is after \"to\"", std::nullopt;
  if (const json* absent = f.Find("absent")) {
    // absent may hold no more entries than the range has: from 3 to 5 allows at most 3, each
    // within from..to.
    if (!absent->is_array() || absent->size() > static_cast<std::size_t>(reply.to - reply.from + 1)) {
      return problem = "\"absent\" is not a list of N of the range", std::nullopt;
    }
    for (const json& n : *absent) {
      const std::int64_t value =
          n.is_number_unsigned() ? (n.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxN)
                                        ? static_cast<std::int64_t>(n.get<std::uint64_t>())
                                        : 0)
          : n.is_number_integer() ? n.get<std::int64_t>()
                                  : 0;
      if (value < reply.from || value > reply.to) {
        return problem = "\"absent\" is not a list of N of the range", std::nullopt;
      }
      reply.absent.push_back(value);
    }
  }
  return reply;
}

}  // namespace ionlog::collector
