#include <nlohmann/json.hpp>

#include "broker/payload.h"
#include "task_fixture.h"

namespace ionlog::test {
namespace {

using device::cmdPoll;
using device::cmdReadNotebook;
using nlohmann::json;

// The whole road: the simulated meter, the polling and notebook tasks, the table they fill, and
// the payloads read back from the table's records as the publisher reads them, with the serial
// number the polling task reported.
TEST_F(TaskTest, PolledAndDownloadedRowsAsTheBrokerGetsThem) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  for (int tick = 0; tick < 2; ++tick) {
    hooks_.Tick();
    ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  }
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  RunToEnd(cmdReadNotebook);
  const std::vector<std::string> serials = hooks_.Seen().meterSerials;
  ASSERT_EQ(serials, std::vector<std::string>{"1207"});

  std::vector<json> rows;
  hooks_.WithTable([&](table::MeasurementTable& table) {
    const table::DbfFile& file = table.File();
    std::string records;
    file.ReadRecords(1, file.RecordCount(), records);
    const broker::RecordReader reader(file.Fields());
    const auto length = static_cast<std::size_t>(file.RecordLength());
    for (std::size_t at = 0; at < records.size(); at += length) {
      const std::string payload =
          broker::BuildPayload(reader.Read(std::string_view(records).substr(at, length)),
                               "DATA 1.DBF", ",", serials.front(), file.CodePage());
      rows.push_back(json::parse(payload));
    }
  });
  ASSERT_EQ(rows.size(), 7u);  // two polls, five notebook entries
  for (const json& row : rows) {
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["serial"], "1207");
    EXPECT_TRUE(row["value"].is_number());
    EXPECT_TRUE(row["temperature"].is_number());  // "22,00 °C" is 22.00
    EXPECT_TRUE(row["time"].is_string());
    EXPECT_EQ(row["key"]["value"], row["value_text"]);
  }
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(rows[i]["notebook_entry"].is_null());
  // The meter's fifth entry is a concentration of 12.6, stored as "1,26E+001".
  EXPECT_EQ(rows[6]["key"]["value"], "1,26E+001");
  EXPECT_DOUBLE_EQ(rows[6]["value"].get<double>(), 12.6);
  EXPECT_DOUBLE_EQ(rows[6]["temperature"].get<double>(), 21.6);
  EXPECT_EQ(rows[6]["notebook_entry"], 5);
  EXPECT_EQ(rows[6]["key"]["nnote"], "5");
  EXPECT_EQ(rows[6]["key"]["date"], "12.03.24");
}

}  // namespace
}  // namespace ionlog::test
