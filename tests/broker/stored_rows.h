#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "broker/publisher.h"
#include "pipeline/row_pipeline.h"
#include "sim/reply_frames.h"
#include "table/table_commands.h"
#include "tests/support/no_table_window.h"

namespace ionlog::broker {

// A table fed as acquisition feeds it: result frames as the meter sends them, through the row
// pipeline (stored, continued when full, made due for the broker).
class StoredRows {
 public:
  explicit StoredRows(const std::filesystem::path& folder) : folder_(folder) {
    table::TableEnvironment environment;
    environment.executableFolder = folder;
    environment.documentsFolder = folder;
    environment.now = [] { return std::tm{}; };
    commands_ = std::make_unique<table::TableCommands>(table_, window_, environment);
    pipeline_ = std::make_unique<pipeline::RowPipeline>(table_, commands_.get());
  }
  void Publish(Publisher* publisher) { pipeline_->SetPublisher(publisher); }
  void New(const std::string& name) { commands_->NewTable((folder_ / name).string()); }
  void Open(const std::string& name) { commands_->OpenTable((folder_ / name).string()); }
  // A poll whose value is 7 + i / 100, so that every key differs.
  void Store(int i) {
    sim::NotebookEntry entry;
    entry.value = 7.0f + static_cast<float>(i) / 100.0f;
    entry.temperature = 21.96f;
    ASSERT_TRUE(pipeline_->Store(sim::BuildResultFrame(entry, 3), 0));
  }
  // Deletes the row with record number k as the grid's Delete does.
  void Delete(std::uint32_t k) {
    table_.MoveTo(k);
    table_.Delete();
  }
  table::MeasurementTable& Table() { return table_; }
  table::TableCommands& Commands() { return *commands_; }

 private:
  std::filesystem::path folder_;
  test::NoTableWindow window_;
  table::MeasurementTable table_;
  std::unique_ptr<table::TableCommands> commands_;
  std::unique_ptr<pipeline::RowPipeline> pipeline_;
};

}  // namespace ionlog::broker
