#pragma once

// The least a workbook of given cells can cost: libxlsxwriter in constant-memory mode writing
// cells that are ready in memory, with nothing of the program around it. The workbook save is
// measured against it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ionlog::bench {

struct FloorCell {
  enum Kind : std::uint8_t { kEmpty, kNumber, kText, kDateTime };
  Kind kind = kEmpty;
  std::uint8_t format = 0;  // 1 + index into FloorSheet::formats; 0: none
  // kNumber: the value; kText: offset of a NUL-ended text in FloorSheet::texts; kDateTime:
  // year, month, day, hour, minute, second in 16, 8, 8, 8, 8, 8 bits from the top.
  union {
    double number;
    std::uint64_t bits;
  };
  FloorCell() : bits(0) {}
};

struct FloorSheet {
  std::string name;
  std::vector<std::string> titles;
  std::vector<std::uint32_t> widths;  // pixels
  std::vector<std::string> formats;   // number formats, the date-time one first
  std::vector<FloorCell> cells;       // rows of titles.size() cells, back to back
  std::string texts;
};

std::uint64_t PackDateTime(int year, int month, int day, int hour, int minute, int second);

// Writes the sheet to path as the workbook save lays it out (bold titles, widths, frozen and
// filtered title row) and syncs the file, as the save syncs its own. Returns the seconds it took.
double WriteFloorWorkbook(const FloorSheet& sheet, const std::filesystem::path& path);

}  // namespace ionlog::bench
