/*
 * Loads and saves the operator name and the strict flag in [Audit], and cleans typed names down to
 * one line.
 */
#include "settings/audit_settings.h"

#include "audit/identity.h"
#include "settings/file_error.h"
#include "settings/ini_file.h"

namespace ionlog::settings {

std::string LoginName() {
  return audit::LoginName();
}

AuditSettings LoadAuditSettings(const std::filesystem::path& file) {
  AuditSettings settings;
  try {
    const IniFile ini = IniFile::Load(file);
    settings.operatorName = CleanName(ini.Read("Audit", "Operator").value_or(""));
    // operatorNamed reflects the file only; the login-name fallback below leaves it false.
    settings.operatorNamed = !settings.operatorName.empty();
    // Only the exact text "1" turns strict on; a missing key or any other value leaves it off.
    settings.strict = ini.Read("Audit", "Strict") == "1";
  } catch (const FileError&) {
    // The window reports an unreadable settings file where it reads the others.
  }
  // Also reached when the file could not be read; LoginName may still give an empty name.
  if (settings.operatorName.empty()) settings.operatorName = LoginName();
  return settings;
}

void SaveAuditSettings(const std::filesystem::path& file, const AuditSettings& settings) {
  IniFile ini = IniFile::Load(file);
  ini.Write("Audit", "Operator", CleanName(settings.operatorName));
  ini.Write("Audit", "Strict", settings.strict ? "1" : "0");
  ini.Save(file);
}

std::string CleanName(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Tabs and line breaks become blanks; other control bytes go.
    if (byte == '\t' || byte == '\n' || byte == '\r') {
      out += ' ';
    } else if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    }
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace ionlog::settings
