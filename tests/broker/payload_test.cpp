#include "broker/payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "device/task/append_result.h"
#include "sim/meter_state.h"
#include "sim/reply_frames.h"
#include "table/dbf_file.h"
#include "table/table_commands.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ionlog::broker {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint16_t kDevice = 3;
// What a Russian system writes: decimal commas.
const device::LocaleFormat kRussian{",", ":"};

// The rows a table holds after polls and notebook downloads stored them as the tasks do: the
// meter's own reply frames, decoded and posted by the table layer, then read back as raw records
// the way the publisher reads them.
class PayloadTest : public testing::Test {
 protected:
  // Moscow has kept +03:00 all year since 2014; Berlin switches, which shows the offset is that
  // of the row's own date.
  void SetUp() override {
    tzset();
    table::CreateMeasurementTable(path_, "DB1251RU0");
    table_.Open(path_);
    table_.CreateKeyIndex();
  }
  void TearDown() override {
    if (table_.IsOpen()) table_.Close();
    tzset();
  }

  void Poll(const sim::NotebookEntry& reading, const device::DateTime& now) {
    const sim::ResultFrame frame = sim::BuildResultFrame(reading, kDevice);
    ASSERT_TRUE(device::AppendResult(table_, frame, 0, now, kRussian));
  }
  // A notebook download: record k carries the meter's entry.
  void Download(const std::vector<sim::NotebookEntry>& notebook) {
    int k = 0;
    for (const sim::NotebookEntry& entry : notebook) {
      const sim::ResultFrame frame = sim::BuildResultFrame(entry, kDevice);
      ASSERT_TRUE(device::AppendResult(table_, frame, ++k, {}, kRussian));
    }
  }
  // The note as the grid's editor stores it.
  void EditNote(std::uint32_t record, std::string_view note) {
    table_.MoveTo(record);
    table_.Edit();
    table_.FieldByName("NOTE").SetAsText(note);
    table_.Post();
  }

  // Each stored record's payload, from the closed table's file.
  std::vector<std::string> Payloads(const std::optional<std::string>& serial = "1207",
                                    std::string_view name = "DATA 1.DBF") {
    if (table_.IsOpen()) table_.Close();
    const auto file = table::DbfFile::Open(path_, table::OpenMode::kShared);
    std::string records;
    file->ReadRecords(1, file->RecordCount(), records);
    const RecordReader reader(file->Fields());
    const auto length = static_cast<std::size_t>(file->RecordLength());
    std::vector<std::string> payloads;
    for (std::size_t at = 0; at < records.size(); at += length) {
      const StoredRow row = reader.Read(std::string_view(records).substr(at, length));
      payloads.push_back(BuildPayload(row, name, ",", serial, file->CodePage()));
      // Whatever the bytes, an independent parser takes it (RFC 8259, UTF-8).
      EXPECT_TRUE(json::accept(payloads.back())) << payloads.back();
    }
    return payloads;
  }

  test::ScopedEnv tz_{"TZ", "Europe/Moscow"};
  test::TempDir dir_;
  fs::path path_ = dir_.Path() / "DATA 1.DBF";
  table::MeasurementTable table_;
};

TEST_F(PayloadTest, PollRowAsTheBrokerGetsIt) {
  sim::NotebookEntry reading;
  reading.value = 7.02f;
  reading.temperature = 21.96f;
  Poll(reading, {2026, 12, 16, 22, 50, 26});
  EXPECT_EQ(Payloads(),
            std::vector<std::string>{
                R"({"n":1,"device":3,"mode":1,"channel":1,"unit":"pH","ion":"H⁺","value":7.02,)"
                R"("value_text":"7,02","temperature":21.96,"time":"2026-12-16T22:50:26+03:00",)"
                R"("notebook_entry":null,"note":"","table":"DATA 1.DBF","serial":"1207",)"
                R"("key":{"value":"7,02","unit":"pH","t":"21,96 °C","date":"16.12.26",)"
                R"("time":"22:50:26","nnote":""}})"});
}

// The meter's notebook as a download stores it: concentrations in scientific notation, millivolts
// with one decimal, the meter's own dates, the entry numbers.
TEST_F(PayloadTest, NotebookDownloadAsTheBrokerGetsIt) {
  Download(sim::DefaultState().notebook);
  const std::vector<std::string> payloads = Payloads();
  ASSERT_EQ(payloads.size(), 5u);
  EXPECT_EQ(payloads[4],
            R"({"n":5,"device":3,"mode":31,"channel":3,"unit":"мг/дм³","ion":"NO₃ˉ",)"
            R"("value":12.6,"value_text":"1,26E+001","temperature":21.60,)"
            R"("time":"2024-03-12T14:45:52+03:00","notebook_entry":5,"note":"Блокнот 005",)"
            R"("table":"DATA 1.DBF","serial":"1207","key":{"value":"1,26E+001",)"
            R"("unit":"мг/дм³","t":"21,60 °C","date":"12.03.24","time":"14:45:52","nnote":"5"}})");
  struct Expected {
    const char* value;
    double number;
    double temperature;
  };
  const Expected expected[] = {
      {"6,86", 6.86, 21.8}, {"4,01", 4.01, 22.1},      {"215,4", 215.4, 22.3},
      {"2,37", 2.37, 22.0}, {"1,26E+001", 12.6, 21.6},
  };
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(payloads[i]);
    const json row = json::parse(payloads[i]);
    EXPECT_EQ(row["value_text"], expected[i].value);
    EXPECT_DOUBLE_EQ(row["value"].get<double>(), expected[i].number);
    EXPECT_DOUBLE_EQ(row["temperature"].get<double>(), expected[i].temperature);
    EXPECT_EQ(row["notebook_entry"], i + 1);
    EXPECT_EQ(row["key"]["nnote"], std::to_string(i + 1));
  }
}

// What the meter can send that is no number, and a date it cannot have had.
TEST_F(PayloadTest, ReadingsWithoutANumberAreNull) {
  sim::NotebookEntry nan;
  nan.value = std::numeric_limits<float>::quiet_NaN();  // VALUE stays empty
  nan.temperature = 1500.0f;                            // T is " "
  Poll(nan, {2026, 12, 16, 22, 50, 26});
  sim::NotebookEntry outOfRange;
  outOfRange.unit = 1;
  outOfRange.value = 123.4f;  // beyond pH: "  -- "
  outOfRange.temperature = std::numeric_limits<float>::quiet_NaN();
  outOfRange.month = 13;  // TIME and DATE stay empty
  outOfRange.entry = 7;
  Download({outOfRange});
  const std::vector<std::string> payloads = Payloads(std::nullopt);
  ASSERT_EQ(payloads.size(), 2u);
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    const json row = json::parse(payload);
    EXPECT_TRUE(row["value"].is_null());
    EXPECT_TRUE(row["temperature"].is_null());
    EXPECT_TRUE(row["serial"].is_null());
  }
  EXPECT_EQ(json::parse(payloads[0])["key"]["t"], "");  // " " is all blanks
  EXPECT_EQ(json::parse(payloads[1])["value_text"], "  --");
  EXPECT_TRUE(json::parse(payloads[1])["time"].is_null());
  EXPECT_EQ(json::parse(payloads[1])["key"]["date"], "");
}

// A note typed with quotes and a tab, and texts written elsewhere in the table's code page.
TEST_F(PayloadTest, TextsAreValidUtf8WhateverTheStoredBytes) {
  sim::NotebookEntry reading;
  for (int second = 0; second < 3; ++second) Poll(reading, {2026, 12, 16, 22, 50, second});
  EditNote(1, "Проба \"a\\b\"\t");
  EditNote(2,
           "\xCF\xF0\xEE\xE1\xE0 \xB9"
           "5");  // "Проба №5" written in code page 1251
  EditNote(3, "\xFF\xFE\x80");
  const std::vector<std::string> payloads = Payloads();
  EXPECT_EQ(json::parse(payloads[0])["note"], "Проба \"a\\b\"\t");
  EXPECT_NE(payloads[0].find(R"("note":"Проба \"a\\b\"\t")"), std::string::npos);
  EXPECT_EQ(json::parse(payloads[1])["note"], "Проба №5");
  EXPECT_EQ(json::parse(payloads[2])["note"], "яюЂ");
}

TEST_F(PayloadTest, TextsOfATableWithoutCodePageAndAFileNamedInLatin1) {
  table_.Close();
  table::CreateMeasurementTable(path_, "");
  table_.Open(path_);
  table_.CreateKeyIndex();
  sim::NotebookEntry reading;
  Poll(reading, {2026, 12, 16, 22, 50, 26});
  EditNote(1,
           "Gr\xFC\xDF"
           "e \xE2\x82\xAC");  // Latin-1 bytes beside a UTF-8 euro sign
  const std::vector<std::string> payloads = Payloads("1207",
                                                     "Me\xDF"
                                                     "daten.DBF");
  const json row = json::parse(payloads[0]);
  EXPECT_EQ(row["note"], "Grüße €");
  EXPECT_EQ(row["table"], "Meßdaten.DBF");
}

// Records of a table made elsewhere: fields missing, a short record, a deleted one.
TEST(RecordReader, ReadsWhatTheRecordHolds) {
  std::vector<table::DbfField> fields;
  int offset = 1;
  for (const table::DbfFieldDef& def : table::MeasurementFields()) {
    if (def.name == "NOTE") continue;
    table::DbfField field;
    static_cast<table::DbfFieldDef&>(field) = def;
    field.name = def.name == "NNOTE" ? "nnote" : def.name;  // names in any letter case
    field.offset = offset;
    offset += def.length;
    fields.push_back(field);
  }
  std::string record(static_cast<std::size_t>(offset), ' ');
  record[0] = '*';
  const auto put = [&](std::string_view name, std::string_view text) {
    for (const table::DbfField& f : fields) {
      if (f.name == name) record.replace(static_cast<std::size_t>(f.offset), text.size(), text);
    }
  };
  put("N", "   42");
  put("VALUE", "7,02");
  put("nnote", "12");
  const StoredRow row = RowFromRecord(fields, record);
  EXPECT_TRUE(row.deleted);
  EXPECT_EQ(row.n, 42);
  EXPECT_EQ(row.value, "7,02");
  EXPECT_EQ(row.nnote, "12");
  EXPECT_EQ(row.note, "");
  EXPECT_EQ(RowFromRecord(fields, std::string_view(record).substr(0, 20)).value, "");
}

TEST(PayloadRules, NumberTexts) {
  struct Case {
    const char* text;
    const char* separator;
    const char* json;  // nullptr: null
  };
  const Case cases[] = {
      {"7,02", ",", "7.02"},
      {"7.020", ".", "7.020"},  // the digits as stored
      {"-0,5", ",", "-0.5"},
      {"  215,4 ", ",", "215.4"},
      {"007", ".", "7"},
      {"0", ".", "0"},
      {"1٫5", "٫", "1.5"},
      {"1,26E+001", ",", "12.6"},
      {"1.26E+001", ",", "12.6"},
      {"1,23E-004", ",", "0.000123"},
      {"-4,50E+003", ",", "-4500"},
      {"5,00E+000", ",", "5.00"},
      {"0,00E+000", ",", "0.00"},
      {"9,99E+037", ",", "99900000000000000000000000000000000000"},
      {"1e5", ".", "100000"},
      {"1E-1", ".", "0.1"},
      {"1,00E+300", ",", nullptr},  // beyond a double, and no text of that many zeros
      {"1,00E+999999", ",", nullptr},
      {"1,00E-99999999999999999999", ",", nullptr},
      {"", ",", nullptr},
      {"   ", ",", nullptr},
      {"-", ".", nullptr},
      {",5", ",", nullptr},
      {"5,", ",", nullptr},
      {"1,2,3", ",", nullptr},
      {"NaN", ".", nullptr},
      {"+1", ".", nullptr},
      {"1E", ".", nullptr},
      {"1E+", ".", nullptr},
      {"1,2E+1x", ",", nullptr},
      {"  -- ", ",", nullptr},
      {"inf", ".", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto number = JsonNumber(c.text, c.separator);
    if (c.json == nullptr) {
      EXPECT_FALSE(number) << *number;
    } else {
      ASSERT_TRUE(number);
      EXPECT_EQ(*number, c.json);
      EXPECT_TRUE(json::parse(*number).is_number());
    }
  }
  EXPECT_EQ(JsonNumber("1,00E+299", ","), "1" + std::string(299, '0'));
}

TEST(PayloadRules, TimesWithTheOffsetOfTheirDate) {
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
      {"31.02.26", "22:50:26", nullptr},  // no such day
      {"29.02.26", "22:50:26", nullptr},  // not a leap year
      {"31.04.26", "22:50:26", nullptr},
      {"00.04.26", "22:50:26", nullptr},
      {"16.13.26", "22:50:26", nullptr},
      {"16.00.26", "22:50:26", nullptr},
      {"16-12-26", "22:50:26", nullptr},
      {"16.12.26", "24:00:00", nullptr},
      {"16.12.26", "23:60:00", nullptr},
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
  tzset();
}

// Texts a table made elsewhere may hold in NNOTE, and bytes in any field.
TEST(PayloadRules, ForeignFieldTexts) {
  struct Case {
    const char* nnote;
    const char* entry;
  };
  const Case cases[] = {
      {"7", "7"},
      {"  512", "512"},
      {"0007", "7"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"99999999999999999999999", "null"},  // beyond 64 bits: no exception, no number
      {"12a", "null"},
      {"-1", "null"},
      {"", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nnote);
    StoredRow row;
    row.nnote = c.nnote;
    row.note = std::string("a\x01\x7F\xC3", 4);  // control bytes and a cut UTF-8 letter
    const std::string payload = BuildPayload(row, "t.dbf", ".");
    const json parsed = json::parse(payload);
    EXPECT_EQ(parsed["notebook_entry"].dump(), c.entry);
    EXPECT_EQ(parsed["note"], "a\x01\x7F\xC3\x83");
    EXPECT_TRUE(parsed["serial"].is_null());
  }
}

// Texts of tables written elsewhere, in the code page their language driver declares.
TEST(PayloadRules, StoredTextInItsCodePage) {
  struct Case {
    const char* stored;
    int codePage;
    const char* utf8;
  };
  const Case cases[] = {
      {"Проба", 1251, "Проба"},  // UTF-8 stays, whatever the declaration
      {"\xCF\xF0\xEE\xE1\xE0", 1251, "Проба"},
      {"\x8F\xE0\xAE\xA1\xA0", 866, "Проба"},  // a DOS table
      {"\x80 5", 1252, "€ 5"},
      {"\x80", 10000, "Ä"},
      {"\xE9t\xE9", 0, "été"},         // no code page: Latin-1
      {"\x81\x20", 932, "\xC2\x81 "},  // not valid there either: Latin-1
      {"\xE9t\xE9", 77777, "été"},     // a code page the system does not know
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(StoredTextAsUtf8(c.stored, c.codePage), c.utf8);
  }
}

// The window's current row reads the same texts as the raw records.
TEST_F(PayloadTest, CurrentRowGivesThePayloadOfItsRecord) {
  sim::NotebookEntry reading;
  reading.value = 7.02f;
  Poll(reading, {2026, 12, 16, 22, 50, 26});
  table_.Last();
  const std::string current = BuildPayload(CurrentRow(table_), "DATA 1.DBF", ",", "1207", 1251);
  EXPECT_EQ(Payloads(), std::vector<std::string>{current});
}

}  // namespace
}  // namespace ionlog::broker
