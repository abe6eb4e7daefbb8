/*
 * Holds the grid's column table as a function-local static built on first use. Titles stay as
 * source texts marked for the "GridColumns" context, and Title translates them in that same
 * context on each call, so the language in force at the call decides.
 */
#include "app/grid_columns.h"

#include <QCoreApplication>

namespace ionlog::app {

QString GridColumn::Title() const {
  return QCoreApplication::translate("GridColumns", title);
}

const std::vector<GridColumn>& GridColumns() {
  // Only the last column, the note, is editable.
  static const std::vector<GridColumn> columns = {
      {QT_TRANSLATE_NOOP("GridColumns", "№ п/п"), "N", 30, true},
      {QT_TRANSLATE_NOOP("GridColumns", "№ Прибора"), "NDEV", 60, true},
      {QT_TRANSLATE_NOOP("GridColumns", "№ режима измерения"), "MODE", 75, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Канал"), "CHAN", 45, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Ион"), "ION", 80, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Результат измерения"), "VALUE", 80, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Размер- ность"), "UNIT", 80, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Темпе- ратура"), "T", 60, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Время"), "TIME", 55, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Дата"), "DATE", 55, true},
      {QT_TRANSLATE_NOOP("GridColumns", "Пояснения"), "NOTE", 250, false},
  };
  return columns;
}

}  // namespace ionlog::app
