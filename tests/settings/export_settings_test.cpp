/*
 * Checks that the export choices (separator, decimal mark, byte order mark) are read from the
 * [Export] section of an INI file and stored back without disturbing other sections.
 */
#include "settings/export_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace ionlog::settings {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ExportSettingsTest, HandEditedKeysReadOddOnesLeftToTheDefaults) {
  test::TempDir dir;
  const auto ini = dir.Path() / "INI.ini";
  const struct {
    const char* text;
    ExportSettings read;
  } cases[] = {
      {"[Export]\nSeparator=;\nDecimalMark=,\nByteOrderMark=1\n", {';', ',', true}},
      {"[Export]\nSeparator=tab\nByteOrderMark=0\n", {'\t', std::nullopt, false}},
      {"[Export]\nSeparator=|\nDecimalMark=;\nByteOrderMark=yes\n", {}},
      {"[Main]\nSeparator=;\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(ini, std::ios::binary) << c.text;
    EXPECT_EQ(LoadExportSettings(ini), c.read);
  }
  EXPECT_EQ(LoadExportSettings(dir.Path() / "missing.ini"), ExportSettings{});
}

TEST(ExportSettingsTest, StoredChoicesComeBackAndOtherLinesStay) {
  test::TempDir dir;
  const auto ini = dir.Path() / "INI.ini";
  std::ofstream(ini, std::ios::binary) << "[Main]\nComPort=COM3\n";
  StoreExportSettings(ini, {'\t', '.', false});
  EXPECT_EQ(LoadExportSettings(ini), (ExportSettings{'\t', '.', false}));
  // Storing an empty optional removes its key, which is why the text has no "Separator" after the
  // second store while [Main] is still there.
  StoreExportSettings(ini, {std::nullopt, std::nullopt, true});
  EXPECT_EQ(LoadExportSettings(ini), (ExportSettings{std::nullopt, std::nullopt, true}));
  const std::string text = ReadAll(ini);
  EXPECT_NE(text.find("[Main]"), std::string::npos) << text;
  EXPECT_NE(text.find("ComPort=COM3"), std::string::npos) << text;
  EXPECT_EQ(text.find("Separator"), std::string::npos) << text;
}

}  // namespace
}  // namespace ionlog::settings
