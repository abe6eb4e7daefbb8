#include "pipeline/row_pipeline.h"

#include <gtest/gtest.h>

#include "sim/reply_frames.h"
#include "tests/support/no_table_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"

namespace ionlog::pipeline {
namespace {

// Every stored row is checked against the alarm limits, also the first one stored in the next
// table of a series after a full one.
TEST(RowPipeline, EveryRowIsCheckedAlsoTheFirstAfterARollover) {
  test::TempDir dir;
  table::TableEnvironment environment;
  environment.executableFolder = dir.Path();
  environment.documentsFolder = dir.Path();
  environment.now = [] { return std::tm{}; };
  test::NoTableWindow window;
  table::MeasurementTable table;
  table::TableCommands commands(table, window, environment);
  RowPipeline pipeline(table, &commands);
  test::VirtualClock clock;
  alarms::AlarmMonitor monitor(clock);
  monitor.SetSettings({{{"pH", std::nullopt, 7.5}}});
  pipeline.SetAlarms([&] { return &monitor; });

  commands.NewTable((dir.Path() / "DATA 1.DBF").string());
  table.Append();
  table.FieldByName("N").SetAsInteger(99998);
  table.FieldByName("VALUE").SetAsText("1");
  table.Post();
  const auto store = [&](float value) {
    sim::NotebookEntry entry;
    entry.value = value;
    return pipeline.Store(sim::BuildResultFrame(entry, 3), 0);
  };
  ASSERT_TRUE(store(7.0f));  // N 99999, inside the limits
  EXPECT_TRUE(monitor.Active().empty());
  ASSERT_TRUE(store(8.0f));  // the table is full: N 1 of "DATA 2.DBF"
  EXPECT_EQ(table.Path().filename(), "DATA 2.DBF");
  ASSERT_EQ(monitor.Active().size(), 1u);
  EXPECT_EQ(monitor.Active().front().text, "pH 8.00 > 7.50");
  EXPECT_EQ(monitor.Active().front().n, 1);
  ASSERT_TRUE(store(7.1f));
  EXPECT_TRUE(monitor.Active().empty());
}

}  // namespace
}  // namespace ionlog::pipeline
