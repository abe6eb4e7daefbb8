#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "app/close_up_combo_box.h"
#include "broker/publish_mark.h"
#include "device/task/current_task.h"
#include "tests/app/meter_fixture.h"
#include "tests/support/mqtt_broker.h"

namespace ionlog::test {
namespace {

class BrokerPublishTest : public MeterTest {
 protected:
  // Two polls from the simulated meter into the open table, then Stop.
  void PollTwice() {
    app::TMainForm& w = Window();
    w.MIRefreshPClick();
    w.PortComboBox->setCurrentIndex(w.PortComboBox->findText(port_));
    w.StartButton->click();
    ASSERT_TRUE(errors_.empty());
    for (int rows = 1; rows <= 2; ++rows) {
      ASSERT_TRUE(WaitUntil([&] { return device::CurrentTask()->IsSuspended(); }));
      w.Timer1Timer();
      ASSERT_TRUE(WaitUntil([&] { return w.TargetDbf.RecordCount() == std::uint32_t(rows); }));
    }
    w.StopButton->click();
    ASSERT_TRUE(WaitForTasksToEnd());
  }
};

TEST_F(BrokerPublishTest, PollsGoToTheBrokerNamedInTheSettings) {
  MqttBroker broker;
  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.Subscribed());
  std::ofstream(dir_.Path() / "INI.ini") << "[Broker]\r\nUrl=" << broker.Url("lab/window")
                                         << "\r\n";
  CreateWindow(dir_.Path() / "INI.ini");
  NewTable("published.dbf");
  PollTwice();
  ASSERT_TRUE(sub.WaitFor("lab/window/result", 2, std::chrono::seconds(5)));
  const std::vector<std::string> rows = sub.Payloads("lab/window/result");
  EXPECT_TRUE(rows[0].starts_with(R"({"n":1,"device":3,)")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with(R"({"n":2,"device":3,)")) << rows[1];
  EXPECT_NE(rows[1].find(R"("table":"published.dbf",)"), std::string::npos) << rows[1];
  EXPECT_EQ(sub.Payloads("lab/window/status").front(), "online");
}

// Rows an earlier run could not deliver (its mark is behind them) go out as soon as their table
// is open again, not only once the next row comes.
TEST_F(BrokerPublishTest, RowsLeftByAnEarlierRunGoOutWhenTheTableIsOpenAgain) {
  MqttBroker broker;
  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.Subscribed());
  CreateWindow(dir_.Path() / "INI.ini");
  const std::filesystem::path table = NewTable("left.dbf");
  PollTwice();
  Window().Tables().CloseTable();
  // Published before, but nothing acknowledged: the mark is before the first row.
  broker::PublishMark::Open(table, {});
  std::ofstream(dir_.Path() / "INI.ini") << "[Main]\r\nDB=" << table.string()
                                         << "\r\n[Broker]\r\nUrl=" << broker.Url("lab/window")
                                         << "\r\n";
  CreateWindow(dir_.Path() / "INI.ini");
  Window().show();
  Window().WaitForTableLoad();
  ASSERT_TRUE(sub.WaitFor("lab/window/result", 2, std::chrono::seconds(5)));
  const std::vector<std::string> rows = sub.Payloads("lab/window/result");
  EXPECT_TRUE(rows[0].starts_with(R"({"n":1,)")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with(R"({"n":2,)")) << rows[1];
}

}  // namespace
}  // namespace ionlog::test
