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
// Several Trail objects may stand for one file; each rereads it when its size changed.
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
  const std::vector<Event>& Events();
  // Why the file was not taken as it was at the last read or append (empty: it was).
  const std::string& Problem() const { return problem_; }

 private:
  void Reload();

  std::filesystem::path table_;
  std::filesystem::path path_;
  std::vector<Event> events_;
  std::optional<std::uint64_t> loadedSize_;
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
