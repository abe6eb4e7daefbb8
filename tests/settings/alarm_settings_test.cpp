/*
 * Checks how alarm limits are read from the [Alarms] section of an INI text and written back into
 * a file. ReadAlarmSettings works on an already parsed IniFile, while LoadAlarmSettings and
 * SaveAlarmSettings work on a file path. ParseLimit and FormatLimit convert one limit between text
 * and number. The save tests compare exact bytes, so they pin which lines are kept, replaced,
 * dropped or appended.
 */
#include "settings/alarm_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "settings/ini_file.h"
#include "tests/support/temp_dir.h"

namespace ionlog::settings {
namespace {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Limits are "low;high" with either side allowed to be empty. Only keys in the alarms section
// count, and its name matches case-insensitively. Keys and values are trimmed, and a comma works
// as the decimal mark. A bad side is dropped while a valid other side stays: "abc;-2e1" gives no
// low and -20. A key with neither limit ("Empty", "NoLimit") is left out, and the interval key
// also matches regardless of case.
TEST(AlarmSettingsTest, ParsesLimitsWithPointOrCommaAndSkipsWhatIsNoLimit) {
  const AlarmSettings s = ReadAlarmSettings(IniFile::Parse(
      "[Main]\r\npH=1;2\r\n"  // another section's key is no limit
      "[alarms]\r\n"
      "pH=6.5;7.5\r\n"
      "\xD0\xBC\xD0\x92=;300\r\n"  // мВ
      "pX = 1,5 ; \r\n"
      "Bad=abc;-2e1\r\n"
      "Empty=;\r\n"
      "NoLimit=\r\n"
      "nodataintervals= 0\r\n"));
  const std::vector<AlarmLimits> expected = {
      {"pH", 6.5, 7.5}, {"\xD0\xBC\xD0\x92", std::nullopt, 300.0}, {"pX", 1.5, std::nullopt},
      {"Bad", std::nullopt, -20.0}};
  EXPECT_EQ(s.limits, expected);
  EXPECT_EQ(s.noDataIntervals, 0);
  // Find trims the unit it is given and compares case-insensitively, so " PH " and "PH" both find
  // "pH".
  ASSERT_NE(s.Find(" PH "), nullptr);
  EXPECT_EQ(s.Find("PH")->high, 7.5);
  EXPECT_EQ(s.Find("pCNO"), nullptr);
}

TEST(AlarmSettingsTest, NoDataIntervalsDefaultsWhenMissingOrInvalid) {
  // A missing value, a non-number or a negative value all fall back to 3, while 0 (see the test
  // above) is kept.
  for (const char* text : {"", "[Alarms]\r\n", "[Alarms]\r\nNoDataIntervals=x\r\n",
                           "[Alarms]\r\nNoDataIntervals=-1\r\n"}) {
    EXPECT_EQ(ReadAlarmSettings(IniFile::Parse(text)).noDataIntervals, 3) << text;
  }
}

TEST(AlarmSettingsTest, LimitTexts) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<double> value;
  };
  for (const Case& c : std::vector<Case>{{"7.5", true, 7.5},
                                         {" -0,25 ", true, -0.25},
                                         {"+3", true, 3.0},
                                         {"1e-5", true, 1e-5},
                                         {"", true, std::nullopt},
                                         {"  ", true, std::nullopt},
                                         {"7.5.1", false, {}},
                                         {"1,5,", false, {}},
                                         {"nan", false, {}},
                                         {"inf", false, {}},
                                         {"pH", false, {}}}) {
    // v starts as 99 so the check sees that a successful parse really overwrote it; after a
    // failure v is not checked.
    std::optional<double> v = 99.0;
    EXPECT_EQ(ParseLimit(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // FormatLimit writes no trailing zeros, and the 1/3 round trip shows it keeps enough digits to
  // give back the exact double.
  EXPECT_EQ(FormatLimit(6.5), "6.5");
  EXPECT_EQ(FormatLimit(300), "300");
  EXPECT_EQ(FormatLimit(-0.1), "-0.1");
  std::optional<double> back;
  ASSERT_TRUE(ParseLimit(FormatLimit(1.0 / 3.0), back));
  EXPECT_EQ(back, 1.0 / 3.0);
}

// The window's section keeps its bytes; stale unit keys go, comments of the section stay.
TEST(AlarmSettingsTest, SaveRewritesOnlyItsOwnSection) {
  test::TempDir dir;
  const auto file = dir.Path() / "INI.ini";
  const std::string main =
      "[Main]\r\n"
      "MainForm_Height=595\r\n"
      "MainForm_Left=-8\r\n"
      "MainForm_Top=10\r\n"
      "MainForm_Width=1072\r\n"
      "ComPort=COM3\r\n"
      "DB=/home/lab/Data 14 12 2011 13 05 09/DATA 1.DBF\r\n";
  // The [Alarms] section holds a comment, a unit ("mg/kg") that the new settings no longer have,
  // and "ph" in lowercase.
  WriteBytes(file, main +
                       "\r\n[Alarms]\r\n; by hand\r\nmg/kg=1;2\r\nph=1;2\r\n"
                       "\r\n[View]\r\nLanguage=ru\r\n");

  AlarmSettings s;
  s.limits = {{"pH", 6.5, 7.5}, {"\xD0\xBC\xD0\x92", std::nullopt, 300.0}, {" pX ", {}, {}}};
  s.noDataIntervals = 5;
  SaveAlarmSettings(file, s);

  // "ph" keeps its spelling and place with the new value, "mg/kg" is removed, and the new unit
  // follows. " pX " has no limit and is not written. NoDataIntervals comes last, and the [Main]
  // and [View] bytes are unchanged.
  EXPECT_EQ(ReadBytes(file), main +
                                 "\r\n[Alarms]\r\n; by hand\r\nph=6.5;7.5\r\n"
                                 "\xD0\xBC\xD0\x92=;300\r\nNoDataIntervals=5\r\n"
                                 "\r\n[View]\r\nLanguage=ru\r\n");
  // What loads back differs from what was saved: pX is gone, and pH reads as "ph" because the old
  // key's spelling was kept.
  AlarmSettings back = LoadAlarmSettings(file);
  s.limits.pop_back();
  s.limits[0].unit = "ph";
  EXPECT_EQ(back, s);
}

TEST(AlarmSettingsTest, FirstSaveAppendsTheSectionAfterMain) {
  test::TempDir dir;
  const auto file = dir.Path() / "INI.ini";
  WriteBytes(file, "[Main]\r\nComPort=COM1\r\n");
  SaveAlarmSettings(file, AlarmSettings{});
  // A first save adds one blank line and the section after the existing text; default settings
  // write only the interval key. A missing file loads as the defaults.
  EXPECT_EQ(ReadBytes(file), "[Main]\r\nComPort=COM1\r\n\r\n[Alarms]\r\nNoDataIntervals=3\r\n");
  EXPECT_EQ(LoadAlarmSettings(dir.Path() / "missing.ini"), AlarmSettings{});
}

}  // namespace
}  // namespace ionlog::settings
