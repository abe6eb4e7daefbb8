#include "app/grid_columns.h"

namespace ionlog::app {

const std::vector<GridColumn>& GridColumns() {
  static const std::vector<GridColumn> columns = {
      {"№ п/п", "N", 30, true},
      {"№ Прибора", "NDEV", 60, true},
      {"№ режима измерения", "MODE", 75, true},
      {"Канал", "CHAN", 45, true},
      {"Ион", "ION", 80, true},
      {"Результат измерения", "VALUE", 80, true},
      {"Размер- ность", "UNIT", 80, true},
      {"Темпе- ратура", "T", 60, true},
      {"Время", "TIME", 55, true},
      {"Дата", "DATE", 55, true},
      {"Пояснения", "NOTE", 250, false},
  };
  return columns;
}

}  // namespace ionlog::app
