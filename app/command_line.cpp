#include "app/command_line.h"

#include <string_view>

namespace ionlog::app {
namespace {

constexpr std::string_view kUsage =
    "Usage: ionlog [--version | --help]\n"
    "\n"
    "Collects results from a laboratory ion meter over a serial line into a dBase table.\n"
    "Everything else is chosen in the window; settings live in INI.ini in the working folder\n"
    "(Language=ru or Language=en in its [View] section picks the window's language).\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n";

constexpr std::string_view kLicence =
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace

std::optional<int> HandleInfoOptions(int argc, const char* const* argv, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      out << "ionlog " IONLOG_VERSION "\n" << kLicence;
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    }
  }
  return std::nullopt;
}

std::optional<int> RefuseOtherArguments(int argc, const char* const* argv, std::ostream& err) {
  if (argc <= 1) return std::nullopt;
  err << "ionlog: unknown argument '" << argv[1] << "'\n" << kUsage;
  return 2;
}

}  // namespace ionlog::app
