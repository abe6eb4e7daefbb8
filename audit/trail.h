#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ionlog::audit {

// One line of a trail: its number, its kind and its members as raw JSON texts.
struct Event {
  std::uint64_t seq = 0;
  std::string kind;
  std::map<std::string, std::string, std::less<>> fields;  // name -> JSON value as written

  // A member that is a JSON string, unescaped; nullopt when absent or not a string.
  std::optional<std::string> Text(std::string_view name) const;
  // A member that is a JSON integer; nullopt when absent, not an integer or beyond 64 bits.
  std::optional<std::int64_t> Integer(std::string_view name) const;
  bool IsNull(std::string_view name) const;
};

// What the program knows about a table's rows besides the table's own bytes, in a file beside
// it (NAME.audit): UTF-8 JSON, one event per line, append-only, each line carrying the SHA-256
// of the line before it. Every line starts with seq, prev, time, offset, operator, host,
// program, version and kind; the first is {"kind":"trail","table":NAME}.
//
// Kinds written now: "serial" {"serial","from_n"} - the meter's serial number as read, in force
// for rows with N >= from_n until the next one; "published" {"first_n"} - the broker
// acknowledged a row of this table for the first time.
//
// Reading tolerates damage: a last line without its LF (a power cut) and lines that are no
// JSON object are passed over. Appends are written whole and synced before Append returns.
// A trail holds an event per stored row, so it grows as the table does: an append reads only
// the file's last line, and only when the file is not the size this object left it (another
// writer appended); the queries read only what was added since they last looked. Several
// Trail objects may stand for one file.
class Trail {
 public:
  explicit Trail(std::filesystem::path table);

  // The sidecar of a table: its name with ".audit" in place of the extension.
  static std::filesystem::path PathFor(const std::filesystem::path& table);

  // Appends an event of kind with members (a JSON object's members without braces, e.g.
  // "\"serial\":\"12345\",\"from_n\":3"; empty for none). A missing file is made with its
  // "trail" line first; a file whose first line is no trail line is put aside as
  // NAME.audit.damaged and made anew (Problem says why). Returns the event's seq. Throws
  // std::system_error when the file cannot be written.
  std::uint64_t Append(std::string_view kind, std::string_view members);

  // The serial number in force for row n: nullopt when none was recorded or the one recorded
  // was unknown (null).
  std::optional<std::string> SerialFor(std::int64_t n);
  // The serial of the last serial event: outer nullopt when there is none.
  std::optional<std::optional<std::string>> LastSerial();
  // Whether the broker ever acknowledged a row of this table.
  bool EverPublished();
  // Whether the file holds a trail (its first line is a trail line).
  bool Exists();
  // The N of the last row recorded (stored, found, restored or listed at the first open), as
  // the table's numbering stands after later deletes and clears: nullopt when no row was.
  std::optional<std::int64_t> LastRowN();
  // The serial events in file order: from_n and the serial (nullopt: unknown).
  const std::vector<std::pair<std::int64_t, std::optional<std::string>>>& Serials();
  const std::vector<Event>& Events();
  // Why the file was not taken as it was at the last read or append (empty: it was).
  const std::string& Problem() const { return problem_; }

 private:
  // Reads what was added to the file since the last look (all of it when the file shrank or
  // its first line is not the one seen before); keeps every event only when events is set.
  void CatchUp(bool events);
  void Forget();
  void Take(const Event& event);

  std::filesystem::path table_;
  std::filesystem::path path_;

  // What the queries know: the file's bytes up to and including its last LF at scanned_.
  std::uint64_t scanned_ = 0;
  std::string firstLine_;  // as read, to notice a file made anew
  bool keepEvents_ = false;
  std::vector<Event> events_;
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> serials_;
  bool published_ = false;
  bool valid_ = false;
  std::optional<std::int64_t> lastRowN_;

  // What the next append needs, as this object left the file: its size, the last seq and the
  // hash of the last line. Taken only while the file still has that size.
  std::optional<std::uint64_t> endSize_;
  std::uint64_t endSeq_ = 0;
  std::string endHash_;

  std::string problem_;
};

// The program and version written into every line ("ionlog" unless told).
void SetProgram(std::string name);
// The operator written into every line from now on ("" : the login name), and who that is.
void SetOperator(std::string name);
std::string CurrentOperator();
// text as a JSON string with its quotes; bytes that are not UTF-8 are read as Latin-1.
std::string JsonString(std::string_view text);
// The flat JSON object of one line parsed; nullopt when it is none.
std::optional<Event> ParseEvent(std::string_view line);

}  // namespace ionlog::audit
