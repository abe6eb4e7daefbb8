#pragma once

#include <QString>
#include <vector>

namespace ionlog::app {

// A column of the grid IonRxDBGrid as laid out at start: title, table field, width in pixels
// and whether the user may edit it.
struct GridColumn {
  QString title;
  const char* field;
  int width;
  bool readOnly;
};

// The eleven columns in their initial order. NNOTE has none.
const std::vector<GridColumn>& GridColumns();

}  // namespace ionlog::app
