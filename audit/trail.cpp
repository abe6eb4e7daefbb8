/*
 * Keeps an append-only JSON-lines audit file beside each measurement table, one event per line,
 * each carrying a sequence number and the SHA-256 of the line before it, so that the lines form a
 * chain. Append writes under a process-wide mutex and an exclusive file lock; it finds the file's
 * end either from its own cached size, seq and hash or by reading the tail backwards, and a file
 * whose first line is not a trail event is renamed aside and started again. Queries call CatchUp,
 * which reads only the bytes added since the last scan and folds each event into the serial list,
 * the publication flag and the last row N. A small reader for flat JSON parses the lines, and
 * JsonString encodes text for the writers.
 */
#include "audit/trail.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "audit/identity.h"
#include "audit/sha256.h"
#include "table/file_device.h"
#include "table/path_text.h"

#ifndef IONLOG_VERSION
// Written as each line's version member when the build supplies none.
#define IONLOG_VERSION "unknown"
#endif

namespace ionlog::audit {
namespace {

const std::string kNoHash(64, '0');

// Written as each line's program member; SetProgram replaces it.
std::string& Program() {
  static std::string name = "ionlog";
  return name;
}

// Appends of this process, to any trail: one file lock per process would refuse the second
// opening, so the threads take turns here.
std::mutex& AppendMutex() {
  static std::mutex mutex;
  return mutex;
}

// Gives the length of the well-formed UTF-8 sequence starting at at, 1 for ASCII, or 0 for a bad
// lead byte, a sequence running past the end, a wrong continuation byte, an overlong form, a
// surrogate or a code above U+10FFFF. Example: E2 82 AC builds code 0x20AC, which is at least
// 0x800, so the result is 3.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // The lead byte keeps 7 minus length payload bits: for a 3-byte lead the mask is 0xFF >> 4 =
  // 0x0F.
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// A byte that starts no valid sequence is encoded as if it were Latin-1: 0xE9 becomes C3 A9.
void AppendLatin1(std::string& out, unsigned char byte) {
  out += static_cast<char>(0xC0 | (byte >> 6));
  out += static_cast<char>(0x80 | (byte & 0x3F));
}

// The calendar fields of tm as if they were UTC, in seconds since 1970.
long long WallClockSeconds(const std::tm& tm) {
  using namespace std::chrono;
  const sys_days date = year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                        day(static_cast<unsigned>(tm.tm_mday));
  return date.time_since_epoch().count() * 86400LL + tm.tm_hour * 3600LL + tm.tm_min * 60LL +
         tm.tm_sec;
}

// "2026-12-18T01:40:00.123Z" and "+03:00" for now.
std::pair<std::string, std::string> TimeAndOffset() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The text and its millisecond fraction both come from one clock reading, so they agree.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{}, local{};
  // The reentrant forms fill caller-owned structures instead of a shared static one.
  gmtime_r(&seconds, &utc);
  localtime_r(&seconds, &local);
  char time[96];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  // Reading both breakdowns as UTC makes their difference the zone offset in force, daylight
  // saving included. Example: local 04:40 against UTC 01:40 on the same day gives 10800 s, which
  // is 180 minutes and prints +03:00; -330 minutes prints -05:30.
  const long minutes = static_cast<long>((WallClockSeconds(local) - WallClockSeconds(utc)) / 60);
  const long magnitude = minutes < 0 ? -minutes : minutes;
  char offset[48];
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return {time, offset};
}

// --- a flat JSON object ------------------------------------------------------------------

struct Cursor {
  // A position in one line being parsed: Blanks skips spaces, tabs and CRs but not LF, and Take
  // consumes one expected character after them.
  std::string_view text;
  std::size_t at = 0;
  void Blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
  }
  bool Take(char c) {
    Blanks();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
};

// A JSON string at the cursor (its quotes included); false when it is none.
bool SkipString(Cursor& c) {
  // A backslash skips the next character unchecked, so \" does not end the string; a raw control
  // character or a missing closing quote fails the string.
  if (c.at >= c.text.size() || c.text[c.at] != '"') return false;
  for (++c.at; c.at < c.text.size(); ++c.at) {
    const char ch = c.text[c.at];
    if (ch == '\\') {
      ++c.at;
    } else if (ch == '"') {
      ++c.at;
      return true;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      return false;
    }
  }
  return false;
}

// Any JSON value at the cursor; nested objects and arrays are passed over whole.
bool SkipValue(Cursor& c, int depth = 0) {
  c.Blanks();
  // Nesting deeper than 32 fails, which bounds the recursion.
  if (c.at >= c.text.size() || depth > 32) return false;
  const char first = c.text[c.at];
  if (first == '"') return SkipString(c);
  if (first == '{' || first == '[') {
    const char close = first == '{' ? '}' : ']';
    ++c.at;
    // An empty {} or [] is accepted at once; otherwise comma-separated members follow, each object
    // member being a string, a colon and a value.
    if (c.Take(close)) return true;
    while (true) {
      if (first == '{') {
        c.Blanks();
        if (!SkipString(c) || !c.Take(':')) return false;
      }
      if (!SkipValue(c, depth + 1)) return false;
      if (c.Take(close)) return true;
      if (!c.Take(',')) return false;
    }
  }
  const std::size_t start = c.at;
  // Anything else is read as a run of characters that can occur in numbers and in the three
  // literals; a number is accepted by its first character alone.
  while (c.at < c.text.size() &&
         std::string_view("+-.0123456789eEtrufalsn").find(c.text[c.at]) != std::string_view::npos) {
    ++c.at;
  }
  const std::string_view word = c.text.substr(start, c.at - start);
  if (word == "true" || word == "false" || word == "null") return true;
  return !word.empty() && (word[0] == '-' || (word[0] >= '0' && word[0] <= '9'));
}

std::optional<std::string> Unescape(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    switch (body[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        if (i + 4 >= body.size()) return std::nullopt;
        unsigned code = 0;
        const auto [end, ec] = std::from_chars(body.data() + i + 1, body.data() + i + 5, code, 16);
        if (ec != std::errc() || end != body.data() + i + 5) return std::nullopt;
        i += 4;
        // Only the escapes this program writes (controls) matter; others become '?'.
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else {
          out += '?';
        }
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// --- Event -------------------------------------------------------------------------------

std::optional<std::string> Event::Text(std::string_view name) const {
  // Fields hold the raw JSON text of each value; Text succeeds only for a string value, because
  // Unescape requires the quotes.
  const auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return Unescape(it->second);
}

std::optional<std::int64_t> Event::Integer(std::string_view name) const {
  const auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  const std::string& text = it->second;
  std::int64_t value = 0;
  // Only a bare integer that fills the whole raw text counts: a quoted "5", 5.0 or a value beyond
  // int64 gives nullopt.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True only for the literal null, not for a missing member.
bool Event::IsNull(std::string_view name) const {
  const auto it = fields.find(name);
  return it != fields.end() && it->second == "null";
}

// Reads a flat object on one line: each member's value is kept as raw JSON text under its
// unescaped name, and a repeated name keeps its last value. Anything other than blanks after the
// closing brace, a seq that is missing or below 1, or a kind that is not a string makes the line
// no event.
std::optional<Event> ParseEvent(std::string_view line) {
  Cursor c{line};
  if (!c.Take('{')) return std::nullopt;
  Event event;
  if (!c.Take('}')) {
    while (true) {
      c.Blanks();
      const std::size_t nameAt = c.at;
      if (!SkipString(c)) return std::nullopt;
      const auto name = Unescape(line.substr(nameAt, c.at - nameAt));
      if (!name || !c.Take(':')) return std::nullopt;
      c.Blanks();
      const std::size_t valueAt = c.at;
      if (!SkipValue(c)) return std::nullopt;
      event.fields[*name] = std::string(line.substr(valueAt, c.at - valueAt));
      if (c.Take('}')) break;
      if (!c.Take(',')) return std::nullopt;
    }
  }
  c.Blanks();
  if (c.at != line.size()) return std::nullopt;
  const auto seq = event.Integer("seq");
  const auto kind = event.Text("kind");
  if (!seq || *seq < 1 || !kind) return std::nullopt;
  event.seq = static_cast<std::uint64_t>(*seq);
  event.kind = *kind;
  return event;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      AppendLatin1(out, byte);
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
    i += length;
  }
  return out + "\"";
}

void SetProgram(std::string name) {
  Program() = std::move(name);
}

namespace {

std::mutex& OperatorMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& OperatorName() {
  static std::string name;
  return name;
}

}  // namespace

// The name set here goes into each line's operator member; an empty name makes CurrentOperator
// fall back to the login name.
void SetOperator(std::string name) {
  const std::lock_guard lock(OperatorMutex());
  OperatorName() = std::move(name);
}

// The lock covers only the copy; LoginName is asked outside it.
std::string CurrentOperator() {
  {
    const std::lock_guard lock(OperatorMutex());
    if (!OperatorName().empty()) return OperatorName();
  }
  return LoginName();
}

// --- Trail -------------------------------------------------------------------------------

Trail::Trail(std::filesystem::path table) : table_(std::move(table)), path_(PathFor(table_)) {}

// The trail sits beside the table with its extension replaced: m.dbf gives m.audit.
std::filesystem::path Trail::PathFor(const std::filesystem::path& table) {
  std::filesystem::path path = table;
  path.replace_extension(".audit");
  return path;
}

namespace {

// Reading goes in slices of this size, so a big trail never sits in memory whole.
constexpr std::size_t kSlice = 1u << 20;
// A first line longer than this is no trail line.
constexpr std::size_t kMostFirstLine = 64u << 10;

// The string is cut to the count ReadAt reports, so a short read returns fewer bytes than asked
// for.
std::string ReadRange(table::FileDevice& file, std::uint64_t from, std::uint64_t to) {
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  bytes.resize(file.ReadAt(from, bytes.data(), bytes.size()));
  return bytes;
}

// The file's first line without its LF; nullopt when it has none within kMostFirstLine.
std::optional<std::string> FirstLine(table::FileDevice& file, std::uint64_t size) {
  // Tries 4096, 16384 and 65536 bytes, and gives nullopt when the file ends before an LF or 64 KiB
  // holds none.
  for (std::uint64_t want = 4096;; want *= 4) {
    const std::string head = ReadRange(file, 0, std::min<std::uint64_t>(size, want));
    const std::size_t end = head.find('\n');
    if (end != std::string::npos) return head.substr(0, end);
    if (head.size() < want || want >= kMostFirstLine) return std::nullopt;
  }
}

// A trail's first line must parse as the event with seq 1 and kind trail, as Append writes it into
// a new file.
bool IsTrailLine(std::string_view line) {
  const auto first = ParseEvent(line);
  return first && first->seq == 1 && first->kind == "trail";
}

// What an append needs of a file's end: the seq of its last whole event, the hash of its last
// line (a torn one included) and whether that line lacks its LF.
struct End {
  std::uint64_t seq = 0;
  std::string hash;
  bool torn = false;
};

// Read backwards from the end in growing slices, so only the last lines are read: the last
// whole line that is an event gives the seq; when none is, the count of whole lines does.
End ReadEnd(table::FileDevice& file, std::uint64_t size) {
  End end;
  for (std::uint64_t want = 4096;; want *= 2) {
    const std::uint64_t from = size > want ? size - want : 0;
    const std::string bytes = ReadRange(file, from, size);
    const std::size_t lastLf = bytes.rfind('\n');
    // No LF in the slice while bytes remain before it: the slice doubles and the read is tried
    // again.
    if (lastLf == std::string::npos && from > 0) continue;
    const std::string_view torn =
        std::string_view(bytes).substr(lastLf == std::string::npos ? 0 : lastLf + 1);
    // Bytes after the last LF form a torn line; its hash is taken first, so the whole lines found
    // afterwards leave the hash alone.
    end.torn = !torn.empty();
    if (end.torn) end.hash = Sha256Hex(torn);
    if (lastLf == std::string::npos) return end;  // not one whole line
    bool wanting = false;
    std::uint64_t whole = 0;
    // Walks the whole lines backwards from the last one; the first line that parses as an event
    // gives the seq and ends the search.
    for (std::size_t lineEnd = lastLf;;) {
      const std::size_t before = lineEnd == 0 ? std::string::npos : bytes.rfind('\n', lineEnd - 1);
      if (before == std::string::npos && from > 0) {
        wanting = true;  // this line starts before the slice
        break;
      }
      const std::size_t start = before == std::string::npos ? 0 : before + 1;
      const std::string_view line = std::string_view(bytes).substr(start, lineEnd - start);
      if (end.hash.empty()) end.hash = Sha256Hex(line);
      ++whole;
      if (const auto event = ParseEvent(line)) {
        end.seq = event->seq;
        return end;
      }
      if (before == std::string::npos) break;
      lineEnd = before;
    }
    if (!wanting) {
      // The file's start was reached with no event line, so the count of whole lines becomes the
      // seq: 3 unparsable lines give seq 3, and the next line written is 4.
      end.seq = whole;
      return end;
    }
    // A line crossed the slice's start, so the search restarts with a fresh End on a slice twice
    // as large.
    end = End{};
  }
}

}  // namespace

// Drops everything the scans learned, so that the next CatchUp reads the file from its start.
void Trail::Forget() {
  scanned_ = 0;
  firstLine_.clear();
  events_.clear();
  serials_.clear();
  published_ = false;
  valid_ = false;
  lastRowN_.reset();
}

// Folds one event into the summaries; events_ grows only once a caller has asked for events.
void Trail::Take(const Event& event) {
  if (event.kind == "serial") {
    if (const auto from = event.Integer("from_n"))
      serials_.emplace_back(*from, event.Text("serial"));
  } else if (event.kind == "published") {
    published_ = true;
  } else if (event.kind == "row" || event.kind == "found" || event.kind == "restored_row") {
    if (const auto n = event.Integer("n")) lastRowN_ = *n;
  } else if (event.kind == "existing_rows") {
    // An existing_rows event without last_n sets the last N to 0.
    lastRowN_ = event.Integer("last_n").value_or(0);
  } else if (event.kind == "cleared") {
    lastRowN_ = 0;  // the next row stored is N 1
  } else if (event.kind == "row_deleted") {
    // The last row gone: the next row stored takes its N again.
    const auto n = event.Integer("n");
    // Example: with last row N 12, row_deleted for n 12 leaves 11, while deleting n 5 changes
    // nothing.
    if (n && lastRowN_ && *n == *lastRowN_) lastRowN_ = *n - 1;
  }
  if (keepEvents_) events_.push_back(event);
}

void Trail::CatchUp(bool events) {
  // The first request for events forgets everything and rescans, because the events seen before it
  // were not kept.
  if (events && !keepEvents_) {
    keepEvents_ = true;
    Forget();
  }
  const auto file = table::OpenFileForInspection(path_);
  if (!file) {
    // With no file, everything is forgotten, so the queries see an empty trail.
    Forget();
    return;
  }
  const std::uint64_t size = file->Size();
  if (scanned_ > 0) {
    // A file shorter than what was read, or with another first line, was made anew.
    const std::string head =
        ReadRange(*file, 0, std::min<std::uint64_t>(size, firstLine_.size() + 1));
    if (size < scanned_ || head != firstLine_ + "\n") Forget();
  }
  if (scanned_ == 0) {
    // An empty file stays unscanned, with nothing known.
    if (size == 0) return;
    const auto first = FirstLine(*file, size);
    // valid_ is decided once per fresh scan, from the first line alone; a file with no LF in its
    // first 64 KiB is not valid.
    valid_ = first && IsTrailLine(*first);
    if (!valid_) problem_ = "its first line is no trail line";
    if (first) firstLine_ = *first;
  }
  std::string carry;
  // Reads from scanned_ in 1 MiB slices; carry holds a line not yet ended and is put in front of
  // the next slice. Only LF-ended lines are parsed, so a torn last line waits for a later call.
  for (std::uint64_t at = scanned_; at < size;) {
    const std::uint64_t to = std::min<std::uint64_t>(size, at + kSlice);
    std::string bytes = carry + ReadRange(*file, at, to);
    at = to;
    const std::size_t lastLf = bytes.rfind('\n');
    if (lastLf == std::string::npos) {
      carry = std::move(bytes);
      continue;
    }
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); start <= lastLf; end = bytes.find('\n', start)) {
      // Lines that are not events are passed over in silence.
      if (auto event = ParseEvent(std::string_view(bytes).substr(start, end - start))) {
        Take(*event);
      }
      start = end + 1;
    }
    // scanned_ points just past the last LF: a slice read up to 3000 with 40 bytes after its last
    // LF gives 2960.
    scanned_ = at - (bytes.size() - (lastLf + 1));
    carry = bytes.substr(lastLf + 1);
  }
}

const std::vector<Event>& Trail::Events() {
  CatchUp(true);
  return events_;
}

const std::vector<std::pair<std::int64_t, std::optional<std::string>>>& Trail::Serials() {
  CatchUp(false);
  return serials_;
}

// Picks the serial whose from_n is the largest not above n, a later entry winning on an equal
// from_n; the result is nullopt when no entry starts at or before n, or when that entry carried no
// serial. Example: entries from 1 and 50 with n 60 give the second entry's serial.
std::optional<std::string> Trail::SerialFor(std::int64_t n) {
  CatchUp(false);
  std::optional<std::string> serial;
  std::int64_t from = 0;
  for (const auto& [at, text] : serials_) {
    if (at > n || at < from) continue;
    from = at;
    serial = text;
  }
  return serial;
}

// The outer nullopt means no serial event yet; the inner one means the last event carried no
// serial.
std::optional<std::optional<std::string>> Trail::LastSerial() {
  CatchUp(false);
  if (serials_.empty()) return std::nullopt;
  return serials_.back().second;
}

// True only when the file's first line is a trail event.
bool Trail::Exists() {
  CatchUp(false);
  return valid_;
}

// Stays nullopt until an event about rows has been seen.
std::optional<std::int64_t> Trail::LastRowN() {
  CatchUp(false);
  return lastRowN_;
}

bool Trail::EverPublished() {
  CatchUp(false);
  return published_;
}

std::uint64_t Trail::Append(std::string_view kind, std::string_view members) {
  const std::lock_guard lock(AppendMutex());
  const auto fail = [this](const char* what) {
    // An errno of 0 after a failure becomes EIO, so the exception always carries an error code;
    // errno is cleared before each call that fail may follow.
    const int error = errno != 0 ? errno : EIO;
    throw std::system_error(error, std::generic_category(),
                            std::string(what) + " " + table::PathText(path_));
  };
  std::unique_ptr<table::FileDevice> file;
  std::error_code ec;
  bool made = false;
  // A missing file, or an error from exists, goes straight to creation below.
  if (std::filesystem::exists(path_, ec)) {
    // Another program may be appending this very moment: a short wait, never a long one.
    for (int attempt = 0; attempt < 20 && !file; ++attempt) {
      // 20 tries 10 ms apart, so about 200 ms at most.
      errno = 0;
      file = table::OpenFileDevice(path_, table::OpenMode::kExclusive);
      if (!file) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!file) fail("cannot open the sidecar");
  }
  std::uint64_t size = file ? file->Size() : 0;
  End end;
  // The cache counts only if the file still has exactly the size this object left it at.
  if (file && endSize_ && *endSize_ == size) {
    // Nobody appended since this object did: the end is as it left it.
    end.seq = endSeq_;
    end.hash = endHash_;
  } else if (file && size > 0) {
    // A non-empty file must start with a trail line before its end is trusted.
    const auto first = FirstLine(*file, size);
    if (!first || !IsTrailLine(*first)) {
      // Kept for a person to look at; the table's trail starts again.
      file.reset();
      // Example: m.audit is renamed to m.audit.damaged; with file reset, a new trail is created
      // below.
      std::filesystem::path aside = path_;
      aside += ".damaged";
      std::filesystem::rename(path_, aside, ec);
      problem_ = "the sidecar " + table::PathText(path_.filename()) +
                 " was unreadable (its first line is no trail line); kept as " +
                 table::PathText(aside.filename()) + " and made anew";
      Forget();
    } else {
      end = ReadEnd(*file, size);
    }
  }
  // The cached end is dropped until the write succeeds, so that a failed write leaves no cache
  // that no longer fits the file.
  endSize_.reset();
  if (!file) {
    errno = 0;
    file = table::CreateFileDevice(path_);
    if (!file) fail("cannot create the sidecar");
    made = true;
    size = 0;
    end = End{};
  }
  std::uint64_t seq = end.seq;
  // With no line before it, a trail's first line takes kNoHash as its prev.
  std::string prev = end.hash.empty() ? kNoHash : end.hash;
  std::string out;
  // A last line cut short by a power cut is left as it is, ended so the next one stands alone.
  if (end.torn) out += '\n';
  // ownFrom marks where this call's own lines begin in out, after any LF that ends a torn line.
  const std::size_t ownFrom = out.size();
  // Each line raises seq by one and carries the previous line's hash as prev; its own hash, taken
  // without its LF as ReadEnd takes it, becomes prev for the next line, so a changed line breaks
  // the chain from there on.
  const auto line = [&](std::string_view lineKind, std::string_view lineMembers) {
    const auto [time, offset] = TimeAndOffset();
    std::string text =
        "{\"seq\":" + std::to_string(++seq) + ",\"prev\":\"" + prev + "\",\"time\":\"" + time +
        "\",\"offset\":\"" + offset + "\",\"operator\":" + JsonString(CurrentOperator()) +
        ",\"host\":" + JsonString(HostName()) + ",\"program\":" + JsonString(Program()) +
        ",\"version\":" + JsonString(IONLOG_VERSION) + ",\"kind\":" + JsonString(lineKind);
    if (!lineMembers.empty()) text += "," + std::string(lineMembers);
    text += "}";
    prev = Sha256Hex(text);
    out += text;
    out += '\n';
  };
  // A new or empty file first gets the trail event naming the table's file, as seq 1, and the
  // caller's event then takes seq 2.
  if (size == 0) {
    line("trail", "\"table\":" + JsonString(table::PathText(table_.filename())));
  }
  line(kind, members);
  errno = 0;
  // All new lines go in one write at the old end and are then synced; for a new file the folder is
  // synced as well, so that its entry lasts.
  if (!file->WriteAt(size, out.data(), out.size())) fail("cannot write the sidecar");
  if (!file->Sync()) fail("cannot sync the sidecar");
  if (made) table::SyncFolder(path_.parent_path());
  // The cache is set only after a successful write and sync.
  endSize_ = size + out.size();
  endSeq_ = seq;
  endHash_ = prev;
  // What the queries had read reached our start: our own lines are taken without a read.
  if (scanned_ == size && (size > 0 || firstLine_.empty())) {
    const std::string_view own = std::string_view(out).substr(ownFrom);
    // In a new file the first own line is the trail line; it is kept as firstLine_ for the next
    // CatchUp's check.
    if (size == 0) {
      firstLine_ = std::string(own.substr(0, own.find('\n')));
      valid_ = true;
    }
    std::size_t start = 0;
    for (std::size_t lf = own.find('\n'); lf != std::string_view::npos;
         lf = own.find('\n', start)) {
      if (auto event = ParseEvent(own.substr(start, lf - start))) Take(*event);
      start = lf + 1;
    }
    // scanned_ now matches the file's new size, so the next query reads nothing it has already
    // taken.
    scanned_ = *endSize_;
  }
  // Returns the seq of the caller's event.
  return seq;
}

}  // namespace ionlog::audit
