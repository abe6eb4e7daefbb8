#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "export/grid_export.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"
#include "tests/support/temp_dir.h"

namespace ionlog::exporting {

struct Row {
  std::int64_t n = 0;  // 0: left blank
  std::int64_t ndev = 0;
  std::int64_t mode = 0;
  std::int64_t chan = 0;
  std::string unit, ion, value, t, time, date, note, nnote;
};

// The grid's columns as the main window starts with them.
inline std::vector<GridColumn> InitialColumns() {
  return {{true, "№ п/п", 30, "N", true},
          {true, "№ Прибора", 60, "NDEV", true},
          {true, "№ режима измерения", 75, "MODE", true},
          {true, "Канал", 45, "CHAN", true},
          {true, "Ион", 80, "ION", true},
          {true, "Результат измерения", 80, "VALUE", true},
          {true, "Размер- ность", 80, "UNIT", true},
          {true, "Темпе- ратура", 60, "T", true},
          {true, "Время", 55, "TIME", true},
          {true, "Дата", 55, "DATE", true},
          {true, "Пояснения", 250, "NOTE", true}};
}

// Rows with every kind of text a cell can hold: Cyrillic, "&<>\"'", the degree sign, the
// locale's decimal comma, a 4-byte character, a TAB, a control character, a stray byte and
// blank fields.
inline std::vector<Row> EveryKindOfTextRows() {
  return {{1, 1234, 3, 1, "мВ", "Na", "215,4 ", "21,60 °C", "13:05:09", "14.12.26", "  ", ""},
          {2, 1234, 14, 2, "мг/л", "NO3", "1,234E-005", "-0,50 °C", "13:05:12", "14.12.26",
           "Проба №2 & <контроль> \"A\" 'b' > 5 °C", "1"},
          {3, 0, 0, 0, "", "", "", "", "", "", "", ""},
          {99999, 7, 48, 5, "pX", "K", "7", "25 °C", "23:59:59", "31.12.99",
           "tab\there \xF0\x9F\x98\x80 ctl\x01 bad\xFF end", "12"}};
}

// A real measurement table file in a temporary folder, open, with the rows added by Add.
class MeasurementFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_.Path() / "DATA 1.DBF";
    table::CreateMeasurementTable(path_, "");
    table_.Open(path_);
  }

  void Add(const Row& row) {
    table_.Append();
    const auto number = [&](const char* name, std::int64_t v) {
      if (v != 0) table_.FieldByName(name).SetAsInteger(v);
    };
    number("N", row.n);
    number("NDEV", row.ndev);
    number("MODE", row.mode);
    number("CHAN", row.chan);
    const auto text = [&](const char* name, const std::string& v) {
      if (!v.empty()) table_.FieldByName(name).SetAsText(v);
    };
    text("UNIT", row.unit);
    text("ION", row.ion);
    text("VALUE", row.value);
    text("T", row.t);
    text("TIME", row.time);
    text("DATE", row.date);
    text("NOTE", row.note);
    text("NNOTE", row.nnote);
    table_.Post();
  }

  GridSource Grid(std::vector<GridColumn> columns = InitialColumns()) {
    return GridSource{std::move(columns), &table_, ","};
  }

  test::TempDir temp_;
  std::filesystem::path path_;
  table::MeasurementTable table_;
};

}  // namespace ionlog::exporting
