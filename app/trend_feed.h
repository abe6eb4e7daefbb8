#pragma once

#include <QObject>
#include <filesystem>
#include <optional>
#include <vector>

#include "trend/trend_row.h"
#include "trend/trend_store.h"
#include "table/measurement_table.h"

namespace ionlog::app {

// Keeps the trend's copy of the open table and tells of rows stored while it is open.
//
// The whole table is read only while the plot wants it (SetLoading), in slices between
// events so that a table of a million rows never stalls the window; afterwards only new rows
// are read, and deleted ones are matched by their N instead of reading everything again.
class TrendFeed : public QObject {
  Q_OBJECT

 public:
  explicit TrendFeed(table::MeasurementTable& table, QObject* parent = nullptr);
  ~TrendFeed() override;

  void SetLoading(bool wanted);
  const trend::TrendStore& Store() const { return store_; }
  const trend::SeriesCatalog& Catalog() const { return catalog_; }
  // The store holds every row of the table.
  bool Complete() const;
  // The open table's file; empty when none is open.
  const std::filesystem::path& TablePath() const { return path_; }
  // Brings everything up to date now (tests and the benchmark; normally it runs by itself).
  void SyncNow();
  // Plots the given rows in place of the table's, until the table changes (the benchmark's
  // made-up rows).
  void Adopt(trend::TrendStore store, trend::SeriesCatalog catalog);

 signals:
  // The store changed: rows came, went, or another table was opened.
  void storeChanged();
  // Rows added to the open table since it was opened, in their order.
  void rowsStored(const std::vector<ionlog::trend::TrendRow>& rows);

 private:
  void Schedule();
  void Sync();
  void Reset();
  void ReloadStore();
  // Reads up to `limit` rows into the store; true when it reached the table's end.
  bool ReadIntoStore(std::uint32_t limit);
  void LoadSlice();
  std::uint32_t FileRows() const;
  std::int64_t NAt(std::size_t k) const;

  table::MeasurementTable& table_;
  int listener_ = 0;
  bool pending_ = false;
  bool wanted_ = false;
  bool sliceQueued_ = false;
  bool open_ = false;
  std::filesystem::path path_;
  std::optional<trend::RowDecoder> decoder_;
  std::uint32_t seen_ = 0;  // rows already reported or there at opening
  trend::TrendStore store_;
  trend::SeriesCatalog catalog_;
  std::string buffer_;
};

}  // namespace ionlog::app
