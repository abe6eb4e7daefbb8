#include "broker/payload.h"

#include <gtest/gtest.h>

#include "table/table_commands.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ionlog::broker {
namespace {

// Moscow has kept +03:00 all year since 2014; Berlin switches, which shows the offset is that
// of the row's own date.
class PayloadTest : public testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  test::ScopedEnv tz_{"TZ", "Europe/Moscow"};
};

TEST_F(PayloadTest, PollRowAsTheBrokerGetsIt) {
  StoredRow row;
  row.n = 1;
  row.device = 3;
  row.mode = 1;
  row.channel = 1;
  row.unit = "pH" + std::string(23, ' ');
  row.ion = "H⁺" + std::string(21, ' ');
  row.value = "7,02" + std::string(21, ' ');
  row.temperature = "21,99" + std::string(20, ' ');
  row.time = "22:50:26";
  row.date = "16.12.26";
  row.note = "  " + std::string(253, ' ');
  row.nnote = "     ";
  EXPECT_EQ(BuildPayload(row, "DATA 1.DBF", ","),
            R"({"n":1,"device":3,"mode":1,"channel":1,"unit":"pH","ion":"H⁺","value":7.02,)"
            R"("value_text":"7,02","temperature":21.99,"time":"2026-12-16T22:50:26+03:00",)"
            R"("notebook_entry":null,"note":"","table":"DATA 1.DBF"})");
}

TEST_F(PayloadTest, NotebookRowEmptyFieldsAndEscapes) {
  StoredRow row;
  row.n = 12;
  row.device = 3;
  row.mode = 31;
  row.channel = 5;
  row.unit = "мВ";
  row.ion = "NO₃ˉ";
  row.value = "";
  row.temperature = "---";
  row.time = "";
  row.date = "11.03.24";
  row.note = "Блокнот 007 \"a\\b\"\t";
  row.nnote = "7";
  EXPECT_EQ(BuildPayload(row, "x.dbf", "."),
            R"({"n":12,"device":3,"mode":31,"channel":5,"unit":"мВ","ion":"NO₃ˉ","value":null,)"
            R"("value_text":"","temperature":null,"time":null,"notebook_entry":7,)"
            R"("note":"Блокнот 007 \"a\\b\"\t","table":"x.dbf"})");
}

TEST_F(PayloadTest, NumberTexts) {
  struct Case {
    const char* text;
    const char* separator;
    const char* json;  // nullptr: null
  };
  const Case cases[] = {
      {"7,02", ",", "7.02"},      {"7.02", ",", "7.02"}, {"-0,5", ",", "-0.5"},
      {"  215,4 ", ",", "215.4"}, {"007", ".", "7"},     {"0", ".", "0"},
      {"1٫5", "٫", "1.5"},        {"", ",", nullptr},    {"   ", ",", nullptr},
      {"-", ".", nullptr},        {",5", ",", nullptr},  {"5,", ",", nullptr},
      {"1,2,3", ",", nullptr},    {"NaN", ".", nullptr}, {"+1", ".", nullptr},
      {"1e5", ".", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto json = JsonNumber(c.text, c.separator);
    if (c.json == nullptr) {
      EXPECT_FALSE(json) << *json;
    } else {
      EXPECT_EQ(json.value_or("null"), c.json);
    }
  }
}

TEST_F(PayloadTest, TimesWithTheOffsetOfTheirDate) {
  test::ScopedEnv berlin{"TZ", "Europe/Berlin"};
  tzset();
  struct Case {
    const char* date;
    const char* time;
    const char* iso;  // nullptr: null
  };
  const Case cases[] = {
      {"16.12.26", "22:50:26", "2026-12-16T22:50:26+01:00"},
      {"01.07.26", "08.05.09", "2026-07-01T08:05:09+02:00"},  // another time separator
      {"29.02.24", "00:00:00", "2024-02-29T00:00:00+01:00"},
      {"31.12.99", "23:59:59", "2099-12-31T23:59:59+01:00"},
      {"", "22:50:26", nullptr},
      {"16.12.26", "", nullptr},
      {"32.12.26", "22:50:26", nullptr},
      {"16.13.26", "22:50:26", nullptr},
      {"16-12-26", "22:50:26", nullptr},
      {"16.12.26", "24:00:00", nullptr},
      {"16.12.2026", "22:50:26", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    const auto iso = IsoLocalTime(c.date, c.time);
    if (c.iso == nullptr) {
      EXPECT_FALSE(iso) << *iso;
    } else {
      EXPECT_EQ(iso.value_or("null"), c.iso);
    }
  }
}

// What a real table gives back for a stored poll: padding and numbers as stored.
TEST_F(PayloadTest, CurrentRowOfAStoredPoll) {
  test::TempDir dir;
  table::CreateMeasurementTable(dir.Path() / "DATA 1.DBF", "");
  table::MeasurementTable table;
  table.Open(dir.Path() / "DATA 1.DBF");
  table.Append();
  table.FieldByName("N").SetAsInteger(4);
  table.FieldByName("NDEV").SetAsInteger(3);
  table.FieldByName("MODE").SetAsInteger(1);
  table.FieldByName("CHAN").SetAsInteger(2);
  table.FieldByName("UNIT").SetAsText("pH");
  table.FieldByName("ION").SetAsText("H⁺");
  table.FieldByName("VALUE").SetAsText("7,02");
  table.FieldByName("T").SetAsText("21,99");
  table.FieldByName("TIME").SetAsText("22:50:26");
  table.FieldByName("DATE").SetAsText("16.12.26");
  table.FieldByName("NOTE").SetAsText("  ");
  table.Post();
  EXPECT_EQ(BuildPayload(CurrentRow(table), "DATA 1.DBF", ","),
            R"({"n":4,"device":3,"mode":1,"channel":2,"unit":"pH","ion":"H⁺","value":7.02,)"
            R"("value_text":"7,02","temperature":21.99,"time":"2026-12-16T22:50:26+03:00",)"
            R"("notebook_entry":null,"note":"","table":"DATA 1.DBF"})");
  table.Close();
}

}  // namespace
}  // namespace ionlog::broker
