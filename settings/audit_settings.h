#pragma once

#include <filesystem>
#include <string>

namespace ionlog::settings {

// Who works at the meter and how strictly changes are accounted for, kept in section [Audit]
// of the settings file: Operator= (the name every change is attributed to; the login name when
// missing or empty) and Strict= ("1": edits, deletes and clears need a reason, and polling or a
// download needs an operator named).
struct AuditSettings {
  std::string operatorName;
  bool operatorNamed = false;  // set in the file, not the login name standing in
  bool strict = false;

  bool operator==(const AuditSettings&) const = default;
};

// The name the system knows the user by; "" when it cannot tell.
std::string LoginName();

// A file that is missing or unreadable gives the defaults: the login name, not strict.
AuditSettings LoadAuditSettings(const std::filesystem::path& file);
// Writes Operator= and Strict= into [Audit], leaving every other line as it was. Throws
// FileError when the file cannot be read or replaced.
void SaveAuditSettings(const std::filesystem::path& file, const AuditSettings& settings);

// An operator or sample name as typed: blanks around it and control characters dropped, so
// that a name is one line of text wherever it is shown or recorded.
std::string CleanName(const std::string& text);

}  // namespace ionlog::settings
