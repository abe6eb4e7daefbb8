// The window in English, and the English translation against the texts the sources mark.

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QXmlStreamReader>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "app/translation.h"
#include "tests/app/window_fixture.h"

namespace ionlog::test {
namespace {

// (context, source) -> translation, and the entries not finished, of a .ts file.
struct TsFile {
  std::map<std::pair<QString, QString>, QString> translations;
  QStringList unfinished;
  QString error;
};

// Reads a Qt Linguist .ts file as a stream of XML elements. The last <name> seen is the context,
// and the last <source> pairs with the next <translation>. A translation with any type attribute,
// or with empty text, counts as unfinished. An unreadable file or malformed XML leaves its reason
// in error.
TsFile ReadTs(const QString& path) {
  TsFile ts;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ts.error = "cannot read " + path;
    return ts;
  }
  QXmlStreamReader xml(&file);
  QString context;
  QString source;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"name") {
      context = xml.readElementText();
    } else if (xml.name() == u"source") {
      source = xml.readElementText();
    } else if (xml.name() == u"translation") {
      const QString type = xml.attributes().value("type").toString();
      const QString text = xml.readElementText();
      if (!type.isEmpty() || text.isEmpty()) ts.unfinished << context + ": " + source;
      ts.translations[{context, source}] = text;
    }
  }
  if (xml.hasError()) ts.error = xml.errorString();
  return ts;
}

TEST(TranslationFileTest, EveryMarkedTextHasAFinishedEnglishTranslation) {
  const TsFile committed = ReadTs(IONLOG_TS_FILE);
  ASSERT_TRUE(committed.error.isEmpty()) << committed.error.toStdString();
  EXPECT_TRUE(committed.unfinished.isEmpty()) << committed.unfinished.join("\n").toStdString();
  // The Cyrillic block U+0400 to U+04FF: a translation still in the source language fails the
  // test.
  const QRegularExpression cyrillic("[\\x{0400}-\\x{04FF}]");
  for (const auto& [key, text] : committed.translations) {
    EXPECT_FALSE(text.contains(cyrillic))
        << key.second.toStdString() << " -> " << text.toStdString();
  }

  // The texts the sources mark today, found afresh: a text wrapped later without a translation
  // fails here.
  TempDir temp;
  const QString fresh = QString::fromStdString((temp.Path() / "fresh.ts").string());
  QProcess lupdate;
  // With the include path, as the build's own update target runs it, so classes get their
  // namespaces.
  lupdate.start(IONLOG_LUPDATE, {"-silent", "-locations", "none", "-I", IONLOG_SOURCE_DIR,
                                 IONLOG_SOURCE_DIR "/app", "-ts", fresh});
  // The wait is bounded at 30 seconds, so a hung lupdate fails instead of stalling the suite.
  ASSERT_TRUE(lupdate.waitForFinished(30000));
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
  const TsFile marked = ReadTs(fresh);
  ASSERT_TRUE(marked.error.isEmpty()) << marked.error.toStdString();
  // Requiring more than 40 texts stops a run that scanned nothing from passing with an empty list.
  EXPECT_GT(marked.translations.size(), 40u);
  for (const auto& [key, unused] : marked.translations) {
    EXPECT_TRUE(committed.translations.count(key))
        << "not in the .ts file (run the ionlog_app_lupdate target and translate): "
        << key.first.toStdString() << ": " << key.second.toStdString();
  }
}

class EnglishWindowTest : public WindowTest {
 protected:
  EnglishWindowTest() {
    // The translation is installed before the window is built, so its captions are made in
    // English. The destructor removes it again for later tests.
    EXPECT_TRUE(app::InstallTranslation(*qApp, "en"));
    CreateWindow(dir_.Path() / "INI.ini");
  }
  ~EnglishWindowTest() override { app::RemoveTranslation(*qApp); }
};

TEST_F(EnglishWindowTest, CaptionsGridAndExportsSpeakEnglish) {
  EXPECT_EQ(Window().StartButton->text(), "Start");
  EXPECT_EQ(Window().SaveGridButton->text(), "Save");
  EXPECT_EQ(Window().MFile->title(), "&File");
  EXPECT_EQ(ModeForm().windowTitle(), "Mode/ Unit/ Channel");
  const auto* model = Window().IonRxDBGrid->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "No.");
  EXPECT_EQ(model->headerData(10, Qt::Horizontal, Qt::DisplayRole).toString(), "Notes");

  const auto table = NewTable("results.dbf");
  EXPECT_EQ(Window().windowTitle().toStdString(), "Reading data - " + table.string());
  AppendRow(Window().TargetDbf, 1, "7.00 ", "note");
  // Type 4 is the CSV filter, so the bare name r is written as r.csv.
  saveAnswer_ = app::SaveChoice{QString::fromStdString((dir_.Path() / "r").string()), 4};
  Window().SaveGridButton->click();
  ASSERT_TRUE(errors_.empty()) << errors_[0].toStdString();
  std::ifstream in(dir_.Path() / "r.csv", std::ios::binary);
  std::string title;
  std::getline(in, title);
  EXPECT_EQ(title,
            "No.,Device No.,Measuring mode No.,Channel,Ion,Measured value,Unit,"
            "Temperature (°C),Date and time,Notes\r");
  std::string row;
  std::getline(in, row);
  // In English the value is written with a decimal point, between comma field separators.
  EXPECT_NE(row.find(",7.00,"), std::string::npos) << row;  // a number with a decimal point
}

TEST(CoreTextTest, LeadingTextTranslatedRestKept) {
  EXPECT_TRUE(app::InstallTranslation(*qApp, "en"));
  // Only a known leading text is translated, and the rest, such as a device path, is kept. A text
  // with no known lead, or a lone space, comes back unchanged.
  EXPECT_EQ(app::ShownCoreText("Не могу открыть /dev/ttyS0"), "Cannot open /dev/ttyS0");
  EXPECT_EQ(app::ShownCoreText("Error 10.12"), "Error 10.12");  // stays in every language
  EXPECT_EQ(app::ShownCoreText(" "), " ");
  app::RemoveTranslation(*qApp);
  // With the translation removed, the same input comes back in its original language.
  EXPECT_EQ(app::ShownCoreText("Не могу открыть COM1"), "Не могу открыть COM1");
}

}  // namespace
}  // namespace ionlog::test
