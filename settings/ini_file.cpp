/*
 * Parses INI text into a preamble and an ordered list of sections whose lines keep their file
 * order, answers reads and key lists from that model, applies writes in place and renders it back
 * with CR LF endings. Read, Keys and Write all find their section through FindSection, which
 * matches names with SameIniName and stops at the first hit, so a second section of the same name
 * is kept but never read or written. Text walks preamble_ and then sections_, and Save hands that
 * text to ReplaceFileContents.
 */
#include "settings/ini_file.h"

#include <algorithm>

#include "settings/file_replace.h"
#include "table/trim.h"

namespace ionlog::settings {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string_view Trim(std::string_view s) {
  return table::Trim(s, " \t\v\f");
}

// Splits at CR LF, LF or a lone CR.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // A CR directly followed by LF is one break; skipping the LF here keeps it from ending an
    // extra empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A last line without a break is kept, while a break at the very end adds nothing: "a\r\nb\rc\n"
  // gives "a", "b" and "c".
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

bool SameIniName(std::string_view a, std::string_view b) {
  // Only ASCII A to Z fold; other bytes must match exactly, and the four-iterator std::equal is
  // false when the lengths differ.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  for (std::string_view raw : SplitLines(text)) {
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;
    // A bracketed line always starts a section, and "[]" gives one with an empty name; spaces
    // inside the brackets stay part of the name.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      ini.sections_.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    if (ini.sections_.empty()) {
      ini.preamble_.emplace_back(line);
      continue;
    }
    const size_t eq = line.find('=');
    // A comment or a line without "=" is kept whole with no key, so Text writes it back unchanged;
    // "=x" gives an empty key with value "x".
    if (line.front() == ';' || eq == std::string_view::npos) {
      ini.sections_.back().lines.push_back({std::nullopt, std::string(line)});
    } else {
      ini.sections_.back().lines.push_back(
          {std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
    }
  }
  return ini;
}

IniFile IniFile::Load(const std::filesystem::path& path) {
  std::string bytes;
  if (!ReadFileContents(path, bytes)) return IniFile{};
  return Parse(bytes);
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  auto it = std::find_if(sections_.begin(), sections_.end(),
                         [&](const Section& s) { return SameIniName(s.name, name); });
  // The pointer goes into sections_, so a later emplace_back can invalidate it.
  return it == sections_.end() ? nullptr : &*it;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  return const_cast<IniFile*>(this)->FindSection(name);
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  for (const Line& line : s->lines) {
    // With duplicate keys the first line in file order wins.
    if (line.key && SameIniName(*line.key, key)) return line.value;
  }
  return std::nullopt;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  const Section* s = FindSection(section);
  if (s == nullptr) return keys;
  for (const Line& line : s->lines) {
    if (!line.key) continue;
    const bool seen = std::any_of(keys.begin(), keys.end(),
                                  [&](const std::string& k) { return SameIniName(k, *line.key); });
    // The first spelling is kept: "Width" followed by "WIDTH" gives just "Width".
    if (!seen) keys.push_back(*line.key);
  }
  return keys;
}

void IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  // Removing never creates a missing section.
  if (value.empty()) {
    if (s == nullptr) return;
    std::erase_if(s->lines, [&](const Line& line) { return line.key && SameIniName(*line.key, key); });
    return;
  }
  if (s == nullptr) s = &sections_.emplace_back(Section{std::string(section), {}});
  for (Line& line : s->lines) {
    // Only the first matching line changes; later duplicates keep their old values.
    if (line.key && SameIniName(*line.key, key)) {
      line.value = value;
      return;
    }
  }
  s->lines.push_back({std::string(key), std::string(value)});
}

std::string IniFile::Text() const {
  std::string text;
  for (const std::string& line : preamble_) {
    text.append(line).append(kLineEnd);
  }
  for (const Section& s : sections_) {
    // One empty line goes before each section except the first when the preamble is empty, so
    // sections A and B give "[A]\r\n...\r\n\r\n[B]\r\n".
    if (!text.empty()) text.append(kLineEnd);
    text.append("[").append(s.name).append("]").append(kLineEnd);
    for (const Line& line : s.lines) {
      // Spaces trimmed around "=" by Parse are not restored.
      if (line.key) text.append(*line.key).append("=");
      text.append(line.value).append(kLineEnd);
    }
  }
  return text;
}

void IniFile::Save(const std::filesystem::path& path) const {
  ReplaceFileContents(path, Text());
}

}  // namespace ionlog::settings
