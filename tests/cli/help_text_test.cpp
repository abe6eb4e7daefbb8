/*
 * Checks the layout of the help text builder: options in two columns with descriptions wrapped
 * under their own column, paragraphs keeping their blank lines, and exit statuses joined into one
 * wrapped sentence.
 */
#include "cli/help_text.h"

#include <gtest/gtest.h>

namespace ionlog::cli {
namespace {

TEST(HelpText, OptionsInTwoColumnsWrappedUnderTheirText) {
  HelpText help;
  help.Verbatim("Usage: x [OPTIONS]")
      .Option("--table PATH",
              "store into this table, created when it does not exist; default: a new table in "
              "the current folder")
      .Option("--mqtt-password-file FILE", "its first line")
      .Option("--long", std::string(90, 'w'));
  // A name too long for the first column puts its description on the next line, and a word longer
  // than the width is left whole rather than broken.
  EXPECT_EQ(help.Text(),
            "Usage: x [OPTIONS]\n"
            "  --table PATH          store into this table, created when it does not exist;\n"
            "                        default: a new table in the current folder\n"
            "  --mqtt-password-file FILE\n"
            "                        its first line\n"
            "  --long                " +
                std::string(90, 'w') + "\n");
}

TEST(HelpText, ParagraphsAndExitStatuses) {
  HelpText help;
  help.Paragraph("one two\n\nthree").ExitStatuses(
      {{0, "done"}, {2, "bad usage"}, {5, kExitBrokerSetting}, {7, "the last"}});
  EXPECT_EQ(help.Text(),
            "one two\n"
            "\n"
            "three\n"
            "Exit status: 0 done; 2 bad usage; 5 a broker setting that cannot work, seen\n"
            "before connecting; 7 the last.\n");
}

}  // namespace
}  // namespace ionlog::cli
