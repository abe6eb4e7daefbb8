#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ionlog::settings {

// The languages the window speaks: the source texts (Russian captions, English menus) and English.
inline constexpr std::string_view kSourceLanguage = "ru";
inline constexpr std::string_view kEnglish = "en";

// The [View] key Language= of the settings file: "ru" or "en" (letter case ignored); nothing
// when the key is missing, empty or holds another value, or the file is missing or unreadable
// (the window then follows the system).
std::optional<std::string> StoredLanguage(const std::filesystem::path& settings_file);

// The language to use: the stored one when set; otherwise English when the system's locale
// (a name such as "de_DE", "ru_RU", "C") is of a language other than Russian and is not C/POSIX;
// else the source texts.
std::string ChooseLanguage(const std::optional<std::string>& stored,
                           std::string_view system_locale);

// The [View] key Trend=: whether the trend pane was shown when the window last had it ("1");
// false when the key is missing or holds anything else, or the file cannot be read.
bool StoredTrendShown(const std::filesystem::path& settings_file);
// Writes Trend=1 or Trend=0 into [View], leaving every other line of the file as it was.
// Throws FileError when the file cannot be read or replaced.
void StoreTrendShown(const std::filesystem::path& settings_file, bool shown);

}  // namespace ionlog::settings
