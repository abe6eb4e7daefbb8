#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "settings/audit_settings.h"

namespace ionlog::settings {

std::string LoginName() {
  // The account the process runs as, not what the environment claims (sudo, services).
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name != nullptr && *found->pw_name != '\0') {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

}  // namespace ionlog::settings
