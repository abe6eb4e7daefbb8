// PREFIX/resend requests, as anyone on the broker may send them: any bytes are answered within
// the bounds or dropped; nothing a request holds grows what the logger keeps or sends back.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "broker/series_replies.h"
#include "broker/table_rows.h"
#include "fuzz/fuzz_files.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"

namespace {

using ionlog::broker::SeriesReplies;
using ionlog::broker::TableRows;

// A table of three rows, made once for the whole run.
std::filesystem::path MadeTable() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("ionlog-resend-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "DATA.DBF";
  std::filesystem::remove(path);
  ionlog::table::CreateMeasurementTable(path, "");
  ionlog::table::MeasurementTable table;
  table.Open(path);
  for (int n = 1; n <= 3; ++n) {
    table.Append();
    table.FieldByName("N").SetAsInteger(n);
    table.FieldByName("VALUE").SetAsText("7," + std::to_string(n));
    table.Post();
  }
  table.Close();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path table = MadeTable();
  static SeriesReplies replies([](const TableRows& rows, std::string_view record) {
    return rows.Payload(record, ",");
  });
  static SeriesReplies::Clock::time_point now{};
  static bool started = [] {
    replies.SetLive(table);
    return true;
  }();
  (void)started;
  // Each input a second after the one before: the rate lets most through.
  now += std::chrono::seconds(1);
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const std::uint64_t droppedBefore = replies.Dropped();
  replies.Request(request, now);
  if (size > SeriesReplies::kMaxRequest) FUZZ_CHECK(replies.Dropped() == droppedBefore + 1);
  for (int turn = 0; turn < 64; ++turn) {
    for (const SeriesReplies::Message& m : replies.NextResend(now)) {
      FUZZ_CHECK(m.leaf == "result" || m.leaf == "resent");
      // A reply echoes at most what a request may hold; rows are the table's.
      FUZZ_CHECK(m.payload.size() <= 2 * SeriesReplies::kMaxRequest + 4096);
    }
    if (!replies.ResendWaiting()) break;
    now += std::chrono::seconds(10);
  }
  FUZZ_CHECK(!replies.ResendWaiting());
  return 0;
}
