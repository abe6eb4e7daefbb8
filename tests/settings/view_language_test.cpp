/*
 * Checks how the interface language is chosen from a stored value or the system locale. It also
 * checks how the language and the trend-pane flag are read from, and written to, the [View]
 * section of the INI file.
 */
#include "settings/view_language.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace ionlog::settings {
namespace {

TEST(ViewLanguageTest, StoredValueWinsThenTheSystemsLanguage) {
  const struct {
    const char* stored;  // nullptr: not set
    const char* system;
    const char* chosen;
  } cases[] = {
      {nullptr, "ru_RU", "ru"},   {nullptr, "ru", "ru"},    {nullptr, "C", "ru"},
      {nullptr, "C.UTF-8", "ru"}, {nullptr, "POSIX", "ru"}, {nullptr, "", "ru"},
      {nullptr, "en_US", "en"},   {nullptr, "de_DE", "en"}, {nullptr, "uk_UA", "en"},
      {nullptr, "run", "en"},  // not Russian, only starting alike
      {"en", "ru_RU", "en"},      {"ru", "de_DE", "ru"},
  };
  for (const auto& c : cases) {
    const auto stored = c.stored ? std::optional<std::string>(c.stored) : std::nullopt;
    EXPECT_EQ(ChooseLanguage(stored, c.system), c.chosen) << c.system;
  }
}

TEST(ViewLanguageTest, ReadFromItsOwnSection) {
  test::TempDir temp;
  const auto ini = temp.Path() / "INI.ini";
  EXPECT_EQ(StoredLanguage(ini), std::nullopt);  // no file
  const struct {
    const char* text;
    std::optional<std::string> language;
  } cases[] = {
      {"[Main]\r\nComPort=COM3\r\n\r\n[View]\r\nLanguage=en\r\n", "en"},
      {"[view]\nlanguage = RU\n", "ru"},
      {"[View]\r\nLanguage=de\r\n", std::nullopt},
      {"[View]\r\nLanguage=\r\n", std::nullopt},
      {"[Main]\r\nLanguage=en\r\n", std::nullopt},  // only [View] counts
  };
  for (const auto& c : cases) {
    std::ofstream(ini, std::ios::binary) << c.text;
    EXPECT_EQ(StoredLanguage(ini), c.language) << c.text;
  }
}

// The trend pane's key lives beside Language= and leaves the rest of the file alone.
TEST(ViewLanguageTest, TrendShownIsKeptInItsOwnSection) {
  test::TempDir temp;
  const auto ini = temp.Path() / "INI.ini";
  // With no file the trend pane counts as hidden.
  EXPECT_FALSE(StoredTrendShown(ini));
  std::ofstream(ini, std::ios::binary) << "[Main]\r\nDB=a.dbf\r\n\r\n[View]\r\nLanguage=en\r\n";
  StoreTrendShown(ini, true);
  EXPECT_TRUE(StoredTrendShown(ini));
  EXPECT_EQ(StoredLanguage(ini), "en");
  StoreTrendShown(ini, false);
  EXPECT_FALSE(StoredTrendShown(ini));
  std::ifstream in(ini, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // False is kept as an explicit "Trend=0" after Language, not by removing the key, and [Main] is
  // unchanged.
  EXPECT_EQ(text, "[Main]\r\nDB=a.dbf\r\n\r\n[View]\r\nLanguage=en\r\nTrend=0\r\n");
}

}  // namespace
}  // namespace ionlog::settings
