#pragma once

#include <string>

namespace ionlog::audit {

// Who and where, for the lines of a trail: the login name and the computer's name (empty when
// the system does not say).
std::string LoginName();
std::string HostName();

}  // namespace ionlog::audit
