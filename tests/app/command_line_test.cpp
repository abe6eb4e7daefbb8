/*
 * Table-driven tests of the command-line checks run at start-up. HandleInfoOptions answers
 * --version and --help or -h by writing to the given stream and returning 0, or returns an empty
 * optional so the window starts. RefuseOtherArguments and RefuseUnknownArguments return 2 and name
 * a refused argument on the error stream, or return nothing when every argument passes. The second
 * check runs before the toolkit starts, so it lets the toolkit's own options, with their values,
 * through.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ionlog::app {
namespace {

TEST(CommandLineTest, InfoOptionsAnswerAndEverythingElseIsRefused) {
  const struct {
    std::vector<const char*> args;
    int info_code;  // -1: the window starts
    const char* info_start;
    int refuse_code;  // -1: accepted
  } cases[] = {
      {{"ionlog"}, -1, "", -1},
      {{"ionlog", "--version"}, 0, "ionlog ", 2},
      {{"ionlog", "--help"}, 0, "Usage: ionlog [--version | --help]\n", 2},
      {{"ionlog", "-h"}, 0, "Usage: ionlog", 2},
      {{"ionlog", "data.dbf", "--version"}, 0, "ionlog ", 2},
      {{"ionlog", "--bogus"}, -1, "", 2},
      {{"ionlog", "-version"}, -1, "", 2},
  };
  for (const auto& c : cases) {
    const int argc = static_cast<int>(c.args.size());
    std::ostringstream out;
    const auto info = HandleInfoOptions(argc, c.args.data(), out);
    // value_or(-1) lets one int column hold both an answered option (0) and no answer (-1). The
    // last argument labels a failing case.
    EXPECT_EQ(info.value_or(-1), c.info_code) << c.args.back();
    // rfind(prefix, 0) returns 0 only when the output starts with the prefix. An empty prefix
    // matches any output, including none.
    EXPECT_EQ(out.str().rfind(c.info_start, 0), 0u) << out.str();
    std::ostringstream err;
    // Every argument after the program name is refused here, even one that HandleInfoOptions
    // answers. With data.dbf before --version, the info check still answers 0, while this check
    // names data.dbf, the argument at index 1.
    EXPECT_EQ(RefuseOtherArguments(argc, c.args.data(), err).value_or(-1), c.refuse_code);
    if (c.refuse_code == 2) {
      EXPECT_EQ(err.str().rfind(std::string("ionlog: unknown argument '") + c.args[1] + "'\n", 0),
                0u)
          << err.str();
    }
  }
}

// Checked before the toolkit starts: its own options pass (with their values), anything else is
// told by name.
TEST(CommandLineTest, OnlyTheToolkitsOptionsPassBeforeItStarts) {
  const struct {
    std::vector<const char*> args;
    const char* refused;  // nullptr: all pass
  } cases[] = {
      {{"ionlog"}, nullptr},
      {{"ionlog", "-platform", "offscreen"}, nullptr},
      {{"ionlog", "--platform", "offscreen", "-reverse"}, nullptr},
      {{"ionlog", "-style=fusion", "-qwindowgeometry", "800x600+0+0"}, nullptr},
      {{"ionlog", "--foo"}, "--foo"},
      {{"ionlog", "-platform"}, "-platform"},
      {{"ionlog", "-style", "fusion", "data.dbf"}, "data.dbf"},
      {{"ionlog", "-"}, "-"},
      {{"ionlog", "--platformx", "offscreen"}, "--platformx"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    // A toolkit option that takes a value must have one, so a lone -platform is refused.
    // -style=fusion carries its value in the same word. A near miss such as --platformx is refused
    // by name.
    const auto code =
        RefuseUnknownArguments(static_cast<int>(c.args.size()), c.args.data(), err);
    EXPECT_EQ(code.value_or(-1), c.refused != nullptr ? 2 : -1) << c.args.back();
    if (c.refused != nullptr) {
      EXPECT_EQ(err.str().rfind(std::string("ionlog: unknown argument '") + c.refused + "'\n", 0),
                0u)
          << err.str();
    } else {
      // When every argument passes, nothing at all is written to the error stream.
      EXPECT_EQ(err.str(), "");
    }
  }
}

}  // namespace
}  // namespace ionlog::app
