#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "table/table_commands.h"
#include "tests/support/temp_dir.h"

namespace ionlog::table::test {

// The message of the error action throws, or "no error".
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// What the window would show.
class RecordingWindow : public TableWindow {
 public:
  void SetCaption(const std::string& text) override { caption = text; }
  void ShowRecordCount(const std::string& text) override { counts.push_back(text); }
  void StoreDb(const std::string& path) override { db = path; }
  void ShowTableStatus(const std::string& text) override { statuses.push_back(text); }

  std::string caption = "Сбор данных";
  std::vector<std::string> counts;
  std::string db;
  std::vector<std::string> statuses;
};

// A measurement table with its commands, default tables going into a private folder, the
// clock standing at 14 December 2011 13:05:09.
class TableFixture : public ::testing::Test {
 protected:
  TableFixture() : commands_(table_, window_, Environment(dir_.Path())) {}

  static TableEnvironment Environment(const std::filesystem::path& root) {
    TableEnvironment environment;
    environment.executableFolder = root / "bin";
    environment.documentsFolder = root / "Documents";
    environment.now = [] {
      std::tm t{};
      t.tm_year = 111;
      t.tm_mon = 11;
      t.tm_mday = 14;
      t.tm_hour = 13;
      t.tm_min = 5;
      t.tm_sec = 9;
      return t;
    };
    environment.languageDriver = "DB1251RU0";
    std::filesystem::create_directories(environment.executableFolder);
    return environment;
  }

  // Appends a row the way the result decoding does: N after the last row's N.
  void AddRow(const std::string& value, const std::string& nnote = "",
              const std::string& note = "  ") {
    table_.Last();
    const auto n = table_.RecordCount() == 0 ? 0 : table_.Fields(0).AsInteger();
    table_.Append();
    table_.FieldByName("N").SetAsInteger(n + 1);
    table_.FieldByName("NNOTE").SetAsText(nnote);
    table_.FieldByName("UNIT").SetAsText("мВ");
    table_.FieldByName("VALUE").SetAsText(value);
    table_.FieldByName("TIME").SetAsText("13:05:09");
    table_.FieldByName("DATE").SetAsText("14.12.11");
    table_.FieldByName("NOTE").SetAsText(note);
    table_.Post();
  }

  // N of every row, in physical order.
  std::vector<std::int64_t> Numbers() {
    std::vector<std::int64_t> numbers;
    for (table_.First(); !table_.Eof(); table_.Next()) {
      numbers.push_back(table_.FieldByName("N").AsInteger());
    }
    return numbers;
  }

  std::filesystem::path TablePath(const std::string& name = "t.dbf") const {
    return dir_.Path() / name;
  }

  ionlog::test::TempDir dir_;
  RecordingWindow window_;
  MeasurementTable table_;
  TableCommands commands_;
};

}  // namespace ionlog::table::test
