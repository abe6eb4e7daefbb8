// The Help menu: the user guide and the About box.

#include <QDialog>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/error_dialog.h"
#include "app/main_form.h"
#include "table/path_text.h"

namespace ionlog::app {

// Each handler runs inside Guarded. The guide uses the platform's standard help-contents key
// sequence.
void TMainForm::BuildHelpMenu() {
  // After every other menu, the trend's View menu included.
  MHelp = menuBar()->addMenu(tr("&Help"));
  MHelp->setObjectName("MHelp");
  MIGuide = MHelp->addAction(tr("&User guide"));
  MIGuide->setShortcut(QKeySequence::HelpContents);
  MHelp->addSeparator();
  MIAbout = MHelp->addAction(tr("&About ionlog"));
  connect(MIGuide, &QAction::triggered, this, [this] { Guarded([this] { MIGuideClick(); }); });
  connect(MIAbout, &QAction::triggered, this, [this] { Guarded([this] { MIAboutClick(); }); });
}

// The folder of the open table, or else the folder where new tables are created.
std::filesystem::path TMainForm::DataFolder() const {
  if (TargetDbf.IsOpen()) return TargetDbf.Path().parent_path();
  return tables_->NewTableFolder();
}

QString TMainForm::AboutText() const {
  // Paths are made absolute and then HTML-escaped, so characters such as < or & in a folder name
  // show literally in the rich text.
  const auto path = [](const std::filesystem::path& p) {
    return QString::fromStdString(table::PathText(std::filesystem::absolute(p)))
        .toHtmlEscaped();
  };
  // IONLOG_VERSION is a build-time macro inserted as a string literal.
  return QStringLiteral("<p><b>ionlog %1</b></p>").arg(QStringLiteral(IONLOG_VERSION)) +
         tr("<p>Сбор результатов лабораторного иономера по RS-232 в таблицы dBase.</p>") +
         tr("<p>Свободная программа: GNU GPL версии 3 или более поздней "
            "(<a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">GPL-3.0-or-later</a>). "
            "Её можно изменять и распространять; никаких гарантий.</p>") +
         tr("<p>Папка данных: %1<br>Файл настроек: %2</p>")
             .arg(path(DataFolder()), path(IniPropStorage1.File()));
}

void TMainForm::MIAboutClick() {
  // Not blocking: the window keeps logging while the box is open.
  auto* box = new QMessageBox(QMessageBox::Information, tr("О программе ionlog"), AboutText(),
                              QMessageBox::Ok, this);
  box->setObjectName("AboutBox");
  box->setTextFormat(Qt::RichText);
  box->setTextInteractionFlags(Qt::TextBrowserInteraction);
  box->setIconPixmap(windowIcon().pixmap(64, 64));
  // With WA_DeleteOnClose and open(), the box is window-modal and deletes itself on closing, so
  // boxes do not accumulate.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// Only one guide exists at a time: it is found among this window's children by object name and
// brought to the front instead of building a second.
void TMainForm::MIGuideClick() {
  // The guide is the README built into the program, so it is the one of this version.
  if (auto* open = findChild<QDialog*>("UserGuide")) {
    open->raise();
    open->activateWindow();
    return;
  }
  QFile file(":/doc/README.md");
  QString text;
  // If the resource cannot be opened, the text stays empty and the dialog shows a blank page.
  if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
  auto* guide = new QDialog(this);
  guide->setObjectName("UserGuide");
  guide->setWindowTitle(tr("Руководство пользователя ionlog"));
  // Deleted on close, so the next click finds no child and builds the guide anew.
  guide->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(guide);
  auto* browser = new QTextBrowser(guide);
  browser->setObjectName("UserGuideText");
  browser->setOpenExternalLinks(true);
  browser->setMarkdown(text);
  layout->addWidget(browser);
  guide->resize(800, 600);
  guide->show();
}

}  // namespace ionlog::app
