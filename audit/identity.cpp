/*
 * Reads the login name, falling back to USER, and the host name on POSIX systems; each is empty
 * when nothing is found.
 */
#include "audit/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ionlog::audit {

std::string LoginName() {
  if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_name != nullptr) {
    return user->pw_name;
  }
  const char* name = std::getenv("USER");
  return name != nullptr ? name : "";
}

std::string HostName() {
  char host[256] = {};
  // One byte is held back so that the zeroed buffer still ends in NUL if a long name is cut.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace ionlog::audit
