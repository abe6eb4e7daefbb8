#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ionlog::settings {

// Section and key names compare without regard to ASCII letter case.
bool SameIniName(std::string_view a, std::string_view b);

// An INI text kept line by line, so that a rewrite keeps what a person added by hand.
//
// Reading: lines may end with CR LF, LF or CR; lines are trimmed and empty ones dropped. "[name]"
// starts a section; a line starting with ";" is a comment; any other line of a section is split
// at its first "=" into key and value, both trimmed (quotes are kept). Section and key names are
// compared without letter case (ASCII). Lines before the first section hold no settings but are
// kept, as is a section line without "=".
//
// Writing: every line ends with CR LF, sections are separated by one empty line, a key is written
// as "key=value". Setting an existing key keeps its place; a new key goes to the end of its section
// (a new section goes to the end of the file); an empty value removes the key.
class IniFile {
 public:
  static IniFile Parse(std::string_view text);

  // Reads `path`. A missing file gives an empty IniFile; an existing file that cannot be read
  // throws FileError "Unable to open file "<path>"".
  static IniFile Load(const std::filesystem::path& path);

  // The value of the first matching key, or nothing when the section or the key is missing.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;

  // The keys of a section in file order (each name once, as first written); empty when the
  // section is missing.
  std::vector<std::string> Keys(std::string_view section) const;

  // Sets the key; an empty value removes every line of that key from the section.
  void Write(std::string_view section, std::string_view key, std::string_view value);

  // The file's bytes.
  std::string Text() const;

  // Replaces the file at `path` with Text() (see ReplaceFileContents); throws FileError
  // "Unable to create file "<path>"".
  void Save(const std::filesystem::path& path) const;

 private:
  struct Line {
    // A key line has a key; comments and other lines keep their text in `value`.
    std::optional<std::string> key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  std::vector<std::string> preamble_;
  std::vector<Section> sections_;
};

}  // namespace ionlog::settings
