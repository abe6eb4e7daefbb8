// The Export menu: how CSV files are written, kept in [Export] of the settings file.

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include "app/error_dialog.h"
#include "app/main_form.h"
#include "settings/export_settings.h"

namespace ionlog::app {

// The three CSV dialect items share one exclusive action group, while the byte order mark item
// stands apart. Each item, when triggered, loads [Export] from the settings file, changes only its
// own fields and writes the whole record back, so the other fields keep their values.
void TMainForm::BuildExportMenu() {
  MExport = menuBar()->addMenu(tr("E&xport"));
  MExport->setObjectName("MExport");
  auto* dialects = new QActionGroup(MExport);
  MICsvByLanguage = MExport->addAction(tr("CSV as the window's &language suggests"));
  MICsvSemicolon = MExport->addAction(tr("CSV with &semicolons and decimal commas"));
  MICsvComma = MExport->addAction(tr("CSV with &commas and decimal points"));
  for (QAction* item : {MICsvByLanguage, MICsvSemicolon, MICsvComma}) {
    item->setCheckable(true);
    dialects->addAction(item);
  }
  MExport->addSeparator();
  MICsvByteOrderMark = MExport->addAction(tr("CSV with a &byte order mark"));
  MICsvByteOrderMark->setCheckable(true);

  connect(MExport, &QMenu::aboutToShow, this, [this] { Guarded([this] { ShowExportChoices(); }); });
  // A zero argument stores no value: store(0, 0) clears both separator and decimal mark, while
  // store(';', ',') writes both characters.
  const auto store = [this](char separator, char mark) {
    Guarded([&] {
      settings::ExportSettings stored = settings::LoadExportSettings(IniPropStorage1.File());
      stored.separator = separator ? std::optional<char>(separator) : std::nullopt;
      stored.decimal_mark = mark ? std::optional<char>(mark) : std::nullopt;
      settings::StoreExportSettings(IniPropStorage1.File(), stored);
    });
  };
  connect(MICsvByLanguage, &QAction::triggered, this, [store] { store(0, 0); });
  connect(MICsvSemicolon, &QAction::triggered, this, [store] { store(';', ','); });
  connect(MICsvComma, &QAction::triggered, this, [store] { store(',', '.'); });
  // The triggered signal carries the new checked state, and only byte_order_mark is rewritten from
  // it.
  connect(MICsvByteOrderMark, &QAction::triggered, this, [this](bool on) {
    Guarded([&] {
      settings::ExportSettings stored = settings::LoadExportSettings(IniPropStorage1.File());
      stored.byte_order_mark = on;
      settings::StoreExportSettings(IniPropStorage1.File(), stored);
    });
  });
}

// Runs each time the menu opens, so the checks follow the settings file even after it is edited by
// hand. The first test reads the stored fields, but the next two compare the dialect that
// GridSource resolved.
void TMainForm::ShowExportChoices() {
  const exporting::CsvDialect dialect = GridSource().csv;
  const settings::ExportSettings stored = settings::LoadExportSettings(IniPropStorage1.File());
  // Only when neither field is stored; if just one is stored, the resolved dialect decides.
  if (!stored.separator && !stored.decimal_mark) {
    MICsvByLanguage->setChecked(true);
  } else if (dialect.separator == ';' && dialect.decimal_mark == ',') {
    MICsvSemicolon->setChecked(true);
  } else if (dialect.separator == ',' && dialect.decimal_mark == '.') {
    MICsvComma->setChecked(true);
  } else {
    // A pair set by hand in the file: none of the three.
    MICsvByLanguage->actionGroup()->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (QAction* item : {MICsvByLanguage, MICsvSemicolon, MICsvComma}) item->setChecked(false);
    MICsvByLanguage->actionGroup()->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  }
  // Follows the resolved dialect, so with nothing stored it shows the platform default.
  MICsvByteOrderMark->setChecked(dialect.byte_order_mark);
}

}  // namespace ionlog::app
