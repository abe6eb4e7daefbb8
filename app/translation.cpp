/*
 * Installs Qt translators for the window's language and keeps them alive in a static list so that
 * they can be removed later. For Russian, the source language, only Qt's own texts are loaded.
 * Texts built by the core layers without Qt are translated afterwards: a known leading text is
 * matched and swapped, or known fragments are replaced inside the text.
 */
#include "app/translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <vector>

namespace ionlog::app {
namespace {

// Leading texts of the table, device and trend layers, which know nothing of translations.
constexpr const char* kCoreTexts[] = {
    QT_TRANSLATE_NOOP("CoreTexts", "Чтение данных - "),
    QT_TRANSLATE_NOOP("CoreTexts", "Не могу открыть "),
    QT_TRANSLATE_NOOP("CoreTexts", "Температура, канал "),
};
// Texts inside theirs: a trend series "<unit>, канал <n>".
constexpr const char* kCoreInfixes[] = {
    QT_TRANSLATE_NOOP("CoreTexts", ", канал "),
};

// The QTranslator objects are owned here, since the application holds only pointers to them.
// RemoveTranslation uninstalls and frees them.
std::vector<std::unique_ptr<QTranslator>>& Installed() {
  static std::vector<std::unique_ptr<QTranslator>> translators;
  return translators;
}

std::string& Language() {
  static std::string language = "ru";
  return language;
}

// Tries each folder in order and installs the first file that loads. When none loads, the
// translator is destroyed and false is returned.
bool Load(QCoreApplication& app, const QString& name, const QStringList& folders) {
  auto translator = std::make_unique<QTranslator>();
  for (const QString& folder : folders) {
    if (translator->load(name, folder)) {
      app.installTranslator(translator.get());
      Installed().push_back(std::move(translator));
      return true;
    }
  }
  return false;
}

}  // namespace

bool InstallTranslation(QCoreApplication& app, std::string_view language) {
  const QString code = QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size()));
  // Qt's own translation is loaded for every language, including "ru", and a failure to find it is
  // ignored.
  Load(app, "qtbase_" + code, {QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
  if (code == "ru") return true;  // the source texts
  // The installed file first (it may be newer), then the copy built into the program.
  const QString installed =
      QDir(QCoreApplication::applicationDirPath()).filePath("../share/ionlog/translations");
  if (!Load(app, "ionlog_" + code, {installed, ":/i18n"})) return false;
  // The language is recorded only after the window translation has loaded, so WindowLanguage stays
  // "ru" on failure.
  Language() = std::string(language);
  return true;
}

void RemoveTranslation(QCoreApplication& app) {
  for (const auto& translator : Installed()) app.removeTranslator(translator.get());
  Installed().clear();
  Language() = "ru";
}

std::string WindowLanguage() {
  return Language();
}

QString ShownCoreText(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  for (const char* source : kCoreTexts) {
    const QString prefix = QString::fromUtf8(source);
    if (shown.startsWith(prefix)) {
      // Only the first matching prefix is translated, and the rest of the text, such as a path or
      // port name, is kept unchanged.
      return QCoreApplication::translate("CoreTexts", source) + shown.mid(prefix.size());
    }
  }
  QString out = shown;
  // Infixes are replaced wherever they occur, but only when no prefix matched.
  for (const char* source : kCoreInfixes) {
    out.replace(QString::fromUtf8(source), QCoreApplication::translate("CoreTexts", source));
  }
  return out;
}

}  // namespace ionlog::app
