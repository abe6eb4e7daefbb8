// The main window's copy and save commands over the grid.

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>

#include <fstream>
#include <iterator>

#include "app/grid_columns.h"
#include "app/main_form.h"
#include "app/save_dialog.h"
#include "app/translation.h"
#include "audit/sha256.h"
#include "audit/trail.h"
#include "device/task/locale_format.h"
#include "export/csv_export.h"
#include "export/grid_export.h"
#include "export/save_grid.h"
#include "table/path_text.h"

namespace ionlog::app {

// Builds a fresh snapshot on every call, reading the settings file and the header each time.
// Columns come out in on-screen order, and each one carries its logical column's title, width,
// field and hidden flag.
exporting::GridSource TMainForm::GridSource() {
  exporting::GridSource source;
  source.table = &TargetDbf;
  source.decimal_separator = device::CurrentLocaleFormat().decimalSeparator;
  source.date_time_title = tr("Дата и время").toStdString();
#ifdef _WIN32
  constexpr bool kByteOrderMarkDefault = true;  // spreadsheets there read UTF-8 only with it
#else
  constexpr bool kByteOrderMarkDefault = false;
#endif
  // The dialect comes from the window language, the stored [Export] fields and the platform
  // default for the byte order mark.
  source.csv = exporting::ChooseCsvDialect(
      WindowLanguage(), settings::LoadExportSettings(IniPropStorage1.File()), kByteOrderMarkDefault);
  const QHeaderView* header = IonRxDBGrid->horizontalHeader();
  const auto& columns = GridColumns();
  // Sections are movable, so walking visual positions and mapping each one to its logical index
  // exports the columns as the user arranged them.
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    const GridColumn& column = columns[logical];
    exporting::GridColumn out;
    out.visible = !header->isSectionHidden(logical);
    out.title = column.Title().toStdString();
    out.width = header->sectionSize(logical);
    out.field_name = column.field;
    // False when no table is open or the file has no such field, since FieldIndex reports absence
    // as a negative index.
    out.bound = TargetDbf.IsOpen() && TargetDbf.File().FieldIndex(column.field) >= 0;
    source.columns.push_back(std::move(out));
  }
  return source;
}

void TMainForm::CopyGridClick() {
  // GridAsText is handed a callback that hides and shows the grid. When it returns empty text, the
  // clipboard keeps whatever it held.
  const std::string text =
      exporting::GridAsText(GridSource(), [this](bool show) { IonRxDBGrid->setVisible(show); });
  if (!text.empty()) QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void TMainForm::SaveGridClick() {
  exporting::SaveGrid(
      GridSource(), IniPropStorage1.Db(), tables_->NewTableFolder(), *SDDBA,
      [this](const std::string& path) { tables_->CopyTable(path); },
      [this](const std::string& path, std::string_view format) {
        // The file as written, so a printed or signed copy can be tied to the rows it shows.
        std::ifstream in(table::PathFromText(path), std::ios::binary);
        // Reads the saved file whole to hash it. If the file cannot be opened, the stream yields
        // nothing, and the event records zero bytes.
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Path and format go through JsonString to be quoted and escaped; the row count is taken
        // from the open table at this moment.
        RecordEvent("export", "\"file\":" + audit::JsonString(path) +
                                  ",\"format\":" + audit::JsonString(format) +
                                  ",\"rows\":" + std::to_string(TargetDbf.RecordCount()) +
                                  ",\"bytes\":" + std::to_string(bytes.size()) +
                                  ",\"sha256\":\"" + audit::Sha256Hex(bytes) + "\"");
      });
}

}  // namespace ionlog::app
