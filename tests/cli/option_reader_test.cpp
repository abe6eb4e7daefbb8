/*
 * Checks OptionReader through a small reader loop, and WholeNumber on its own. It covers how a
 * value is taken inline or from the next argument, the exact error each mistake reports, and the
 * range and form a number must have.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ionlog::cli {
namespace {

// Reads args as a program would: "--a"/"--b" take values, "--f" is a flag.
std::vector<std::string> Read(const std::vector<std::string>& args) {
  std::vector<std::string> seen;
  OptionReader option(args);
  while (option.Next()) {
    if (option.Is("--a") || option.Is("--b")) {
      seen.push_back(option.Name() + "=" + option.Value());
    } else if (option.Is("--f")) {
      option.Flag();
      seen.push_back(option.Name());
    } else {
      option.Unknown();
    }
  }
  return seen;
}

TEST(OptionReader, ValuesInlineOrNext) {
  const std::vector<std::string> expected = {"--a=1", "--f", "--b=x=y", "--a=", "--b=--f"};
  // Traced: "--b=x=y" splits at the first '=', "--a=" gives an empty value, and "--b" takes the
  // following "--f" as its value even though it looks like an option.
  EXPECT_EQ(Read({"--a", "1", "--f", "--b=x=y", "--a=", "--b", "--f"}), expected);
  // A short option is taken whole: "-a=1" is no "-a".
  EXPECT_THROW(Read({"-a=1"}), std::invalid_argument);
}

TEST(OptionReader, MistakesNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--a"}, "--a needs a value"},
      {{"--f", "--b"}, "--b needs a value"},
      {{"--f=no"}, "--f takes no value"},
      {{"--f="}, "--f takes no value"},
      {{"--zz=1"}, "unknown option --zz"},
      {{"stray"}, "unknown option stray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    try {
      Read(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(OptionReader, WholeNumbersInTheirRange) {
  EXPECT_EQ(WholeNumber<int>("--n", "3", 3, 10), 3);
  EXPECT_EQ(WholeNumber<long>("--n", "10", 3, 10), 10);
  // Refused in turn: below and above the inclusive range 3..10, empty, trailing text, a leading
  // space or plus sign, a decimal point, and a number too large for any integer type.
  for (const char* text : {"2", "11", "", "3x", " 3", "+3", "3.0", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    try {
      WholeNumber<int>("--n", text, 3, 10, "seconds");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("--n takes a whole number from 3 to 10 seconds, not \"") + text + "\"");
    }
  }
}

}  // namespace
}  // namespace ionlog::cli
