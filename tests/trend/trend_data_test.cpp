/*
 * Tests the trend's data helpers against small, hand-built inputs. FindDeletedRows is checked
 * against tables with rows removed from anywhere, and the number of row reads it makes is counted.
 * TrendStore is checked for its time range and sortedness as rows are appended, erased and
 * truncated. TimeView is checked for following new rows until a zoom or pan, and for returning to
 * following. RowDecoder and SeriesCatalog are checked on records laid out from the measurement
 * fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "trend/time_view.h"
#include "trend/trend_row.h"
#include "trend/trend_store.h"
#include "table/measurement_table.h"

namespace ionlog::trend {
namespace {

// The table after deleting rows at the given places from one with N = 1..size.
std::vector<std::int64_t> AfterDeleting(std::size_t size, std::vector<std::size_t> places) {
  std::vector<std::int64_t> n;
  for (std::size_t i = 0; i < size; ++i) n.push_back(static_cast<std::int64_t>(i + 1));
  // Each place indexes the list as left by the earlier erasures, so size 6 with places {2, 2, 2,
  // 2} erases 3, 4, 5, 6 and leaves {1, 2}.
  for (std::size_t p : places) n.erase(n.begin() + p);
  return n;
}

TEST(FindDeletedRowsTest, MatchesDeletionsAnywhere) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> deleted;  // places, each after the previous deletion
  };
  for (const Case& c : std::vector<Case>{{5, {2}},
                                         {5, {0}},
                                         {5, {4}},
                                         {1000, {999, 0, 500}},
                                         {1000, {10, 10, 10}},
                                         {6, {2, 2, 2, 2}},  // all from the third on
                                         {4, {0, 0, 0, 0}}}) {
    std::vector<std::int64_t> stored = AfterDeleting(c.size, {});
    const std::vector<std::int64_t> table = AfterDeleting(c.size, c.deleted);
    int reads = 0;
    // The callback counts every row the search reads, so the read budget checked below can be
    // enforced.
    const auto found = FindDeletedRows(stored, table.size(), [&](std::size_t k) {
      ++reads;
      return table.at(k);
    });
    ASSERT_TRUE(found.has_value()) << c.size;
    // The found places are applied in order, as AfterDeleting applies them; the resize then drops
    // stored rows past the table's end.
    for (std::size_t p : *found) stored.erase(stored.begin() + p);
    stored.resize(table.size());
    EXPECT_EQ(stored, table) << c.size;
    // Even with 1000 rows the search stays under 100 reads, so it cannot read every row.
    EXPECT_LT(reads, 100) << c.size;
  }
}

TEST(FindDeletedRowsTest, RowsThatDoNotMatchAskForARead) {
  const std::vector<std::int64_t> stored = {1, 2, 3, 4};
  // Cleared and refilled with other rows while the display was paused.
  const std::vector<std::int64_t> table = {7, 8};
  // No stored row is in the table, so there is no place list; an identical table gives an empty
  // list instead.
  EXPECT_FALSE(FindDeletedRows(stored, 2, [&](std::size_t k) { return table.at(k); }));
  EXPECT_EQ(FindDeletedRows(stored, 4, [&](std::size_t k) { return stored.at(k); }),
            std::vector<std::size_t>{});
}

TEST(TrendStoreTest, KeepsOrderRangeAndSortednessThroughEdits) {
  TrendStore store;
  // The rows are appended out of time order, so the store is unsorted while its range still spans
  // 1000 to 5000.
  store.Append(3000, 7, 25, 0, 0, 1);
  store.Append(1000, 8, NAN, 1, 0, 2);
  store.Append(5000, 9, 25, 0, 0, 3);
  EXPECT_FALSE(store.Sorted());
  EXPECT_EQ(store.First(), 1000);
  EXPECT_EQ(store.Last(), 5000);
  // Erasing the row with time 1000 leaves 3000 and 5000, which are in order again.
  store.Erase(1);
  EXPECT_TRUE(store.Sorted());
  EXPECT_EQ(store.First(), 3000);
  EXPECT_EQ(store.Ns(), (std::vector<std::int64_t>{1, 3}));
  // A NaN time makes the store unsorted but is left out of the range, so Last stays 5000.
  store.Append(NAN, 1, 1, 0, 0, 4);  // a row without a readable date
  EXPECT_FALSE(store.Sorted());
  EXPECT_EQ(store.Last(), 5000);
  store.Truncate(0);
  EXPECT_EQ(store.First(), std::nullopt);
  EXPECT_TRUE(store.Sorted());
}

TEST(TimeViewTest, FollowsUntilZoomedOrPanned) {
  TimeView view;
  EXPECT_TRUE(view.Following());
  // The span 1000 to 61000 is 60000 ms; 2 % of it, 1200, is added after the last row, giving
  // 62200.
  EXPECT_EQ(view.Shown(1000, 61000), (TimeView::Range{1000, 62200}));  // 2 % room after
  // A single row sits in the middle of a minute.
  EXPECT_EQ(view.Shown(90000, 90000), (TimeView::Range{60000, 120000}));

  // Span 61200 halves to 30600 with 31000 held at the same fraction: 31000 - 0.5 * 30000 = 16000,
  // end 46600.
  view.Zoom(0.5, 31000, view.Shown(1000, 61000));  // the anchor keeps its place
  EXPECT_FALSE(view.Following());
  EXPECT_EQ(view.Shown(1000, 61000), (TimeView::Range{16000, 46600}));
  // New rows no longer move the view.
  EXPECT_EQ(view.Shown(1000, 999000), (TimeView::Range{16000, 46600}));
  // Panning shifts both ends by -6000.
  view.Pan(-6000, view.Shown(1000, 999000));
  EXPECT_EQ(view.Shown(1000, 999000), (TimeView::Range{10000, 40600}));
  // A tiny factor is held at a 1000 ms span starting at the anchor.
  view.Zoom(1e-9, 10000, view.Shown(1000, 999000));
  EXPECT_EQ(view.Shown(1000, 999000), (TimeView::Range{10000, 11000}));

  view.Follow();
  EXPECT_TRUE(view.Following());
  // Following again: span 998000 plus 2 %, 19960, gives 1018960.
  EXPECT_EQ(view.Shown(1000, 999000), (TimeView::Range{1000, 1018960}));
}

TEST(RowDecoderTest, ReadsTheFieldsTheTrendNeeds) {
  table::DbfField last{};
  std::vector<table::DbfField> fields;
  int offset = 1;
  // Offsets start at 1, after the deletion flag byte that begins each dBASE record.
  for (const table::DbfFieldDef& def : table::MeasurementFields()) {
    table::DbfField f;
    static_cast<table::DbfFieldDef&>(f) = def;
    f.offset = offset;
    offset += def.length;
    fields.push_back(f);
  }
  const RowDecoder decoder(fields);
  ASSERT_TRUE(decoder.Valid());
  // Unset fields stay blank, and each text is written at its field's offset.
  const auto record = [&](const std::vector<std::string>& texts) {
    std::string r(offset, ' ');
    for (std::size_t i = 0; i < texts.size(); ++i) {
      r.replace(fields[i].offset, texts[i].size(), texts[i]);
    }
    return r;
  };
  //                            N      NDEV   MODE   CHAN   UNIT    ION   VALUE     T
  const TrendRow polled = decoder.Decode(record({"   12", "    1", "    3", "    2", "pH", "H+",
                                                 " 7,62 ", "25.00 \xC2\xB0" "C", "13:05:09",
                                                 "14.12.11", "  ", ""}));
  // The comma decimal is read as 7.62, and the temperature is read up to its degree sign.
  EXPECT_EQ(polled.n, 12);
  EXPECT_EQ(polled.channel, 2);
  EXPECT_EQ(polled.unit, "pH");
  EXPECT_EQ(polled.valueText, "7,62");
  EXPECT_DOUBLE_EQ(polled.value, 7.62);
  EXPECT_DOUBLE_EQ(polled.temperature, 25.0);
  EXPECT_TRUE(polled.polled);
  std::tm tm{};
  tm.tm_year = 111, tm.tm_mon = 11, tm.tm_mday = 14, tm.tm_hour = 13, tm.tm_min = 5,
  tm.tm_sec = 9, tm.tm_isdst = -1;
  // The 14.12.11 date and 13:05:09 time are taken as local time in milliseconds: tm_year 111 is
  // 2011 and tm_mon 11 is December.
  EXPECT_EQ(polled.time, static_cast<double>(std::mktime(&tm)) * 1000);

  // An exponent value is accepted, while a blank temperature and day 99 give NaN.
  const TrendRow notebook = decoder.Decode(record({"   13", "", "", "    1", "\xD0\xBC\xD0\xB3/%",
                                                   "", "1.234E+003", " ", "13.05.09",
                                                   "99.12.11", "", "    7"}));
  EXPECT_DOUBLE_EQ(notebook.value, 1234);
  EXPECT_TRUE(std::isnan(notebook.temperature));
  EXPECT_TRUE(std::isnan(notebook.time));  // day 99
  EXPECT_FALSE(notebook.polled);
  // A "--" value gives NaN.
  EXPECT_TRUE(std::isnan(decoder.Decode(record({"1", "", "", "", "pH", "", "  -- "})).value));

  SeriesCatalog catalog;
  // Series are numbered in first-seen order per unit and channel, and asking again returns the
  // same number.
  EXPECT_EQ(catalog.ValueSeries("pH", 1), 0);
  EXPECT_EQ(catalog.ValueSeries("\xD0\xBC\xD0\x92", 1), 1);
  EXPECT_EQ(catalog.ValueSeries("pH", 2), 2);
  EXPECT_EQ(catalog.ValueSeries("pH", 1), 0);
  EXPECT_EQ(SeriesCatalog::ValueName(catalog.Values()[2]), "pH, канал 2");
  // Temperature series are numbered apart from value series, so channel 2 takes number 0.
  EXPECT_EQ(catalog.TemperatureSeries(2), 0);
  EXPECT_EQ(SeriesCatalog::TemperatureName(2), "Температура, канал 2");
}

}  // namespace
}  // namespace ionlog::trend
