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
