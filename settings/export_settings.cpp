/*
 * Loads and stores the three CSV choices of [Export]. Each key is checked on its own, so one bad
 * value does not discard the others.
 */
#include "settings/export_settings.h"

#include <string>

#include "settings/file_error.h"
#include "settings/ini_file.h"

namespace ionlog::settings {
namespace {

constexpr std::string_view kSection = "Export";

std::optional<char> ReadSeparator(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (*value == ";" || *value == ",") return (*value)[0];
  // Only these three spellings of tab are accepted; anything else counts as no choice.
  if (*value == "tab" || *value == "Tab" || *value == "TAB") return '\t';
  return std::nullopt;
}

}  // namespace

ExportSettings LoadExportSettings(const std::filesystem::path& settings_file) {
  ExportSettings out;
  try {
    const IniFile ini = IniFile::Load(settings_file);
    out.separator = ReadSeparator(ini.Read(kSection, "Separator"));
    const auto mark = ini.Read(kSection, "DecimalMark");
    // A value other than "," or "." leaves decimal_mark unset, as a missing key does.
    if (mark && (*mark == "," || *mark == ".")) out.decimal_mark = (*mark)[0];
    const auto bom = ini.Read(kSection, "ByteOrderMark");
    if (bom && (*bom == "1" || *bom == "0")) out.byte_order_mark = *bom == "1";
  } catch (const FileError&) {
    // An unreadable file is reported where the window reads its settings; CSV keeps defaults.
  }
  return out;
}

void StoreExportSettings(const std::filesystem::path& settings_file,
                         const ExportSettings& settings) {
  // Unlike in loading, a FileError here propagates to the caller.
  IniFile ini = IniFile::Load(settings_file);
  std::string separator;
  if (settings.separator)
    separator = *settings.separator == '\t' ? "tab" : std::string(1, *settings.separator);
  ini.Write(kSection, "Separator", separator);
  ini.Write(kSection, "DecimalMark",
            settings.decimal_mark ? std::string(1, *settings.decimal_mark) : std::string());
  ini.Write(kSection, "ByteOrderMark",
            settings.byte_order_mark ? (*settings.byte_order_mark ? "1" : "0") : "");
  ini.Save(settings_file);
}

}  // namespace ionlog::settings
