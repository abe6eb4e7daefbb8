#pragma once

#include <string>

namespace ionlog::exporting {

// What the export reads of one grid column; the window hands them over in the grid's current
// column order.
struct GridColumn {
  bool visible = true;
  std::string title;  // title caption
  int width = 0;      // current width in pixels
  std::string field_name;
  bool bound = true;  // the column is linked to a field of the open table
};

}  // namespace ionlog::exporting
