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

std::vector<std::string> Kinds(const std::filesystem::path& table) {
  std::vector<std::string> kinds;
  audit::Trail trail(table);
  for (const audit::Event& e : trail.Events()) kinds.push_back(e.kind);
  return kinds;
}

// A table's life is in its trail: made, full and continued in the next of its series (each
// trail names the other), copied by Save as (the copy's trail lists the rows it came with),
// closed.
TEST(RowPipeline, TheTablesLifeIsInItsTrail) {
  test::TempDir dir;
  table::TableEnvironment environment;
  environment.executableFolder = dir.Path();
  environment.documentsFolder = dir.Path();
  environment.now = [] { return std::tm{}; };
  test::NoTableWindow window;
  table::MeasurementTable table;
  table::TableCommands commands(table, window, environment);
  RowPipeline pipeline(table, &commands);
  const auto first = dir.Path() / "DATA 1.DBF";
  const auto second = dir.Path() / "DATA 2.DBF";
  const auto copy = dir.Path() / "copy.dbf";

  commands.NewTable(first.string());
  table.Append();
  table.FieldByName("N").SetAsInteger(99998);
  table.FieldByName("VALUE").SetAsText("1");
  table.Post();
  sim::NotebookEntry entry;
  ASSERT_TRUE(pipeline.Store(sim::BuildResultFrame(entry, 3), 0));  // N 99999
  entry.value = 2.0f;
  ASSERT_TRUE(pipeline.Store(sim::BuildResultFrame(entry, 3), 0));  // N 1 of "DATA 2.DBF"
  commands.CopyTable(copy.string());
  commands.CloseTable();

  EXPECT_EQ(Kinds(first), (std::vector<std::string>{"trail", "table_made", "row", "table_closed",
                                                    "continued"}));
  EXPECT_EQ(Kinds(second), (std::vector<std::string>{"trail", "table_made", "row", "copied",
                                                     "table_closed"}));
  EXPECT_EQ(Kinds(copy), (std::vector<std::string>{"trail", "existing_rows", "table_opened",
                                                   "table_closed"}));
  audit::Trail firstTrail(first), secondTrail(second), copyTrail(copy);
  EXPECT_EQ(firstTrail.Events().back().Text("next"), "DATA 2.DBF");
  EXPECT_EQ(secondTrail.Events()[1].Text("continues"), "DATA 1.DBF");
  EXPECT_EQ(secondTrail.Events()[3].Text("to"), copy.string());
  EXPECT_EQ(copyTrail.Events()[1].Integer("last_n"), 1);
}

}  // namespace
}  // namespace ionlog::pipeline
