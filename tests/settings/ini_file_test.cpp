/*
 * Checks the INI reader and writer: how lines are split and trimmed, and how lookups match.
 * Writing changes only the touched keys and emits CRLF text. IntOrZero is the strict integer
 * conversion used for INI values.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/int_text.h"

namespace ionlog::settings {
namespace {

TEST(IniFileTest, ReadsAnyLineEndAndTrims) {
  // This mixes LF, CR alone and CRLF line ends, and the last line has no line end at all. A key
  // before any section is ignored, and so is a line without '='.
  const IniFile ini = IniFile::Parse(
      "ComPort=COM9\r\n"  // before the first section: no setting
      "[Main]\r\n"
      "  ComPort  =  COM3  \n"
      "\r\n"
      "DB=a=b.dbf\r"
      "Quoted=\"x y\"\r\n"
      "Novalue\n"
      "[ Other ]\r"
      "k=v");
  // Section and key names match case-insensitively and are trimmed, including " Other " on both
  // sides. A value may contain '=', and quotes are kept as part of the value.
  EXPECT_EQ(ini.Read("Main", "ComPort"), "COM3");
  EXPECT_EQ(ini.Read("main", "comport"), "COM3");
  EXPECT_EQ(ini.Read("MAIN", "db"), "a=b.dbf");
  EXPECT_EQ(ini.Read("Main", "Quoted"), "\"x y\"");
  EXPECT_EQ(ini.Read("Main", "Novalue"), std::nullopt);
  EXPECT_EQ(ini.Read("Main", "k"), std::nullopt);
  EXPECT_EQ(ini.Read(" Other ", "K"), "v");
  EXPECT_EQ(ini.Read("Missing", "k"), std::nullopt);
}

TEST(IniFileTest, RewriteKeepsCommentsSectionsAndPlaces) {
  IniFile ini = IniFile::Parse(
      "; made by hand\n"
      "[main]\n"
      "; the port\n"
      "comport = com3\n"
      "DB=old.dbf\n"
      "Other=1\n"
      "\n\n"
      "[Extra]\n"
      "x=\"q\"\n");
  // An existing key keeps its spelling and place, and loses the spaces around '='. A new key goes
  // after the last key of its section, ahead of the blank lines. An empty value deletes the key,
  // and deleting an absent key adds nothing.
  ini.Write("Main", "ComPort", "COM4");
  ini.Write("Main", "MainForm_Top", "-20");
  ini.Write("Main", "DB", "");
  ini.Write("Main", "Absent", "");
  // The output separates each section from what comes before it by exactly one blank line, so a
  // line is inserted before [main] and the two before [Extra] become one.
  EXPECT_EQ(ini.Text(),
            "; made by hand\r\n"
            "\r\n"
            "[main]\r\n"
            "; the port\r\n"
            "comport=COM4\r\n"
            "Other=1\r\n"
            "MainForm_Top=-20\r\n"
            "\r\n"
            "[Extra]\r\n"
            "x=\"q\"\r\n");
}

TEST(IniFileTest, NewSectionGoesToTheEnd) {
  IniFile ini;
  ini.Write("Main", "A", "1");
  ini.Write("Main", "B", "");
  EXPECT_EQ(ini.Text(), "[Main]\r\nA=1\r\n");
  ini.Write("Main", "A", "");
  // Removing a section's last key leaves the section header in place.
  EXPECT_EQ(ini.Text(), "[Main]\r\n");
}

TEST(IntOrZeroTest, TrimmedDecimalElseZero) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"12", 12},
               {" -8 ", -8},
               {"+5", 5},
               {"", 0},
               {"  ", 0},
               {"abc", 0},
               {"12px", 0},
               {"1.5", 0},
               {"+-3", 0},
               {"--3", 0},
               {"2147483647", 2147483647},
               {"2147483648", 0},
               {"\t7\t", 7},
               {"0x10", 0}};
  for (const auto& c : cases) EXPECT_EQ(IntOrZero(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace ionlog::settings
