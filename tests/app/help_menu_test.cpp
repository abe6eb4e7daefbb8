/*
 * Tests of the Help menu and its two windows. The About box, found by its object name, shows the
 * version, the licence, the data folder and the settings file. The data folder is the executable
 * folder when no table is open, and the open table's folder otherwise, written through PathText
 * and HTML-escaped. The user guide dialog is created only once, however often it is asked for.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBrowser>

#include "app/main_form.h"
#include "table/path_text.h"
#include "tests/app/window_fixture.h"

namespace ionlog::test {
namespace {

using HelpMenuTest = WindowTest;

TEST_F(HelpMenuTest, HelpComesAfterEveryOtherMenu) {
  app::TMainForm& w = Window();
  QStringList shown;
  for (QAction* menu : w.menuBar()->actions()) {
    // Only visible menus count, so hidden ones do not disturb the expected order.
    if (menu->isVisible()) shown << menu->text();
  }
  EXPECT_EQ(shown, (QStringList{"&File", "&Ports...", "&Mode", "&View", "E&xport", "&Help"}));
  QStringList items;
  for (QAction* item : w.MHelp->actions()) items << item->text();
  // The empty text is the separator between the guide and About.
  EXPECT_EQ(items, (QStringList{"&User guide", "", "&About ionlog"}));
}

TEST_F(HelpMenuTest, AboutTellsVersionLicenceAndTheDataFolderInUse) {
  app::TMainForm& w = Window();
  const auto about = [&] {
    w.MIAbout->trigger();
    auto* box = w.findChild<QMessageBox*>("AboutBox");
    EXPECT_NE(box, nullptr);
    if (box == nullptr) return QString();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "О программе ionlog");
    const QString text = box->text();
    box->close();
    // The box is looked up by name on every call, so the test waits for the closed one to be gone
    // before the next lookup.
    WaitUntil([&] { return w.findChild<QMessageBox*>("AboutBox") == nullptr; });
    return text;
  };
  const auto html = [](const std::filesystem::path& p) {
    return QString::fromStdString(table::PathText(p)).toHtmlEscaped();
  };
  // No table: where File > New would put one.
  QString text = about();
  EXPECT_TRUE(text.contains(QRegularExpression("<b>ionlog \\d+\\.\\d+"))) << text.toStdString();
  EXPECT_TRUE(text.contains("GPL-3.0-or-later")) << text.toStdString();
  EXPECT_TRUE(text.contains("Папка данных: " + html(environment_.executableFolder)))
      << text.toStdString();
  EXPECT_TRUE(text.contains("Файл настроек: " + html(dir_.Path() / "INI.ini")))
      << text.toStdString();
  // A table open elsewhere: its folder.
  std::filesystem::create_directory(dir_.Path() / "run <1>");
  // The '<1>' in the folder name checks that the path is HTML-escaped in the box text.
  NewTable("run <1>/t.dbf");
  text = about();
  EXPECT_TRUE(text.contains("Папка данных: " + html(dir_.Path() / "run <1>")))
      << text.toStdString();
}

TEST_F(HelpMenuTest, UserGuideShowsTheReadmeOnce) {
  app::TMainForm& w = Window();
  w.MIGuide->trigger();
  // Triggering twice must still leave exactly one guide dialog.
  w.MIGuide->trigger();
  const auto guides = w.findChildren<QDialog*>("UserGuide");
  ASSERT_EQ(guides.size(), 1);
  EXPECT_TRUE(guides[0]->isVisible());
  EXPECT_EQ(guides[0]->windowTitle(), "Руководство пользователя ionlog");
  auto* text = guides[0]->findChild<QTextBrowser*>("UserGuideText");
  ASSERT_NE(text, nullptr);
  const QString plain = text->toPlainText();
  EXPECT_TRUE(plain.startsWith("ionlog\n")) << plain.left(80).toStdString();
  EXPECT_TRUE(plain.contains("INI.ini"));
  guides[0]->close();
}

}  // namespace
}  // namespace ionlog::test
