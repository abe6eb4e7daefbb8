/*
 * Reads and writes the [View] settings Language and Trend, loading the settings file afresh on
 * each call, and picks the window language from a stored choice or the system locale. The readers
 * turn a FileError into no value, while StoreTrendShown lets it propagate.
 */
#include "settings/view_language.h"

#include <algorithm>
#include <cctype>

#include "settings/file_error.h"
#include "settings/ini_file.h"

namespace ionlog::settings {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> StoredLanguage(const std::filesystem::path& settings_file) {
  try {
    const auto value = IniFile::Load(settings_file).Read("View", "Language");
    if (!value) return std::nullopt;
    const std::string language = Lower(*value);
    // Letter case is folded first, so "EN" is accepted and returned as "en".
    if (language == kSourceLanguage || language == kEnglish) return language;
  } catch (const FileError&) {
    // An unreadable file is reported where the settings are read; the language just follows
    // the system.
  }
  return std::nullopt;
}

bool StoredTrendShown(const std::filesystem::path& settings_file) {
  try {
    // Only the value "1" counts as shown; a missing key compares unequal to it.
    return IniFile::Load(settings_file).Read("View", "Trend") == "1";
  } catch (const FileError&) {
    return false;
  }
}

void StoreTrendShown(const std::filesystem::path& settings_file, bool shown) {
  IniFile ini = IniFile::Load(settings_file);
  ini.Write("View", "Trend", shown ? "1" : "0");
  ini.Save(settings_file);
}

std::string ChooseLanguage(const std::optional<std::string>& stored,
                           std::string_view system_locale) {
  if (stored) return *stored;
  const std::string name = Lower(system_locale);
  // Empty, "C", "C.UTF-8" and "POSIX" name no language and keep the source texts.
  const bool plain = name.empty() || name == "c" || name.rfind("c.", 0) == 0 || name == "posix";
  const bool russian = name.rfind("ru", 0) == 0 &&
                       (name.size() == 2 || !std::isalpha(static_cast<unsigned char>(name[2])));
  return plain || russian ? std::string(kSourceLanguage) : std::string(kEnglish);
}

}  // namespace ionlog::settings
