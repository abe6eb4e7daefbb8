#pragma once

#include <QString>
#include <string>
#include <string_view>

class QCoreApplication;

namespace ionlog::app {

// Loads and installs the translation of the window's texts for language ("en"; the source texts
// need none) and Qt's own texts (dialog buttons) for it. Returns false when the window's
// translation could not be found; the source texts are shown then.
bool InstallTranslation(QCoreApplication& app, std::string_view language);

// The language the window speaks: "ru" (the source texts) or the one installed last.
std::string WindowLanguage();

// Removes what InstallTranslation installed (tests switch languages).
void RemoveTranslation(QCoreApplication& app);

// A caption or message made by the Qt-free table and device code, in the window's language:
// its fixed leading text is translated, the path or port name after it kept.
QString ShownCoreText(const std::string& text);

}  // namespace ionlog::app
