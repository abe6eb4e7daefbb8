/*
 * Checks the command line in three stages. RefuseUnknownArguments walks the raw arguments and
 * accepts only the toolkit's own options, HandleInfoOptions answers --version and --help, and
 * RefuseOtherArguments refuses whatever the toolkit leaves. Each returns an exit code to end with,
 * or nullopt to go on. --version and --help are no toolkit options and would be refused, so
 * HandleInfoOptions has to run before RefuseUnknownArguments.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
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

// The toolkit's own options (QGuiApplication, QApplication, the X11 platform): those taking a
// value, and the plain ones. Written with one dash or two; a value follows as the next argument
// or, for any of them, after "=".
constexpr std::array<std::string_view, 17> kToolkitValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
    "name", "title", "icon", "visual", "ncols"};
constexpr std::array<std::string_view, 7> kToolkitFlags = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "qmljsdebugger"};

// The number of arguments at i the toolkit takes (0: not one of its options).
int ToolkitArguments(int argc, const char* const* argv, int i) {
  // Examples: "-style fusion" takes 2, "--style=fusion" takes 1, "-sync" takes 1, and "-style" as
  // the last argument takes 0 and is refused.
  std::string_view arg = argv[i];
  // A lone "-" or an argument without a leading dash is never a toolkit option.
  if (arg.size() < 2 || arg[0] != '-') return 0;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const auto equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const auto known = [name](const auto& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  if (known(kToolkitFlags)) return 1;
  if (!known(kToolkitValueOptions)) return 0;
  if (equals != std::string_view::npos) return 1;
  return i + 1 < argc ? 2 : 0;
}

}  // namespace

std::optional<int> RefuseUnknownArguments(int argc, const char* const* argv, std::ostream& err) {
  for (int i = 1; i < argc;) {
    const int taken = ToolkitArguments(argc, argv, i);
    if (taken == 0) {
      err << "ionlog: unknown argument '" << argv[i] << "'\n" << kUsage;
      return 2;
    }
    // Stepping by taken skips an option's value, so the value is never checked as an option
    // itself.
    i += taken;
  }
  return std::nullopt;
}

std::optional<int> HandleInfoOptions(int argc, const char* const* argv, std::ostream& out) {
  // The first --version or --help wins, wherever it stands and whatever else is given.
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
  // Only the first leftover argument is named.
  err << "ionlog: unknown argument '" << argv[1] << "'\n" << kUsage;
  return 2;
}

}  // namespace ionlog::app
