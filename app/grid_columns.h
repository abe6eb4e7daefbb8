#pragma once

#include <QString>
#include <vector>

namespace ionlog::app {

// A column of the grid IonRxDBGrid as laid out at start: title, table field, width in pixels
// and whether the user may edit it.
struct GridColumn {
  const char* title;  // source text; Title() is what the grid shows
  const char* field;
  int width;
  bool readOnly;

  // The title in the window's language.
  QString Title() const;
};

// The eleven columns in their initial order. NNOTE has none.
const std::vector<GridColumn>& GridColumns();

}  // namespace ionlog::app
