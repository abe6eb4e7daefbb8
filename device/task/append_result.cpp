#include "device/task/append_result.h"

#include <string_view>

#include "table/dbf_error.h"

namespace ionlog::device {
namespace {

// The notebook post selects the index by this text; it names the index but is no key
// expression, so the rows stay in physical order while the key check applies all the same.
constexpr std::string_view kKeyFieldsSelection = "Id";

void SetText(table::MeasurementTable& t, std::string_view field,
             const std::optional<std::string>& text) {
  if (text) t.FieldByName(field).SetAsText(*text);
}

void FillRow(table::MeasurementTable& t, std::int64_t n, const ResultRow& row) {
  t.FieldByName("N").SetAsInteger(n);
  if (row.nnote) t.FieldByName("NNOTE").SetAsInteger(*row.nnote);
  t.FieldByName("NDEV").SetAsInteger(row.ndev);
  t.FieldByName("MODE").SetAsInteger(row.mode);
  t.FieldByName("CHAN").SetAsInteger(row.chan);
  t.FieldByName("UNIT").SetAsText(row.unit);
  t.FieldByName("ION").SetAsText(row.ion);
  SetText(t, "VALUE", row.value);
  SetText(t, "T", row.temperature);
  SetText(t, "TIME", row.time);
  SetText(t, "DATE", row.date);
  t.FieldByName("NOTE").SetAsText(row.note);
}

}  // namespace

bool IsKeyViolation(const std::exception& error) {
  return dynamic_cast<const table::EDbfError*>(&error) != nullptr &&
         std::string_view(error.what()).starts_with("Key violation.");
}

bool AppendResult(table::MeasurementTable& table, std::span<const std::uint8_t> reply,
                  int notebookEntry, const DateTime& now, const LocaleFormat& locale,
                  const std::string& pollNote) {
  ResultRow row = DecodeResult(reply, notebookEntry, now, locale);
  if (notebookEntry == 0 && !pollNote.empty()) row.note = pollNote;
  std::int64_t last = 0;
  if (table.RecordCount() > 0) {
    table.Last();
    last = table.Fields(0).AsInteger();
  }
  table.Append();
  try {
    FillRow(table, last + 1, row);
    if (notebookEntry == 0) {
      table.Post();
      table.EnableControls();
      table.DisableControls();
      return true;
    }
    // Selecting the index leaves editing first, which posts the row: it belongs to the
    // guarded part as much as the post itself.
    bool stored = true;
    try {
      table.SelectIndexByKeyFields(kKeyFieldsSelection);
      table.Post();
    } catch (const table::EDbfError& e) {
      if (!IsKeyViolation(e)) throw;
      table.Cancel();
      stored = false;
    }
    table.SelectIndexByKeyFields("");
    return stored;
  } catch (...) {
    // Never leave a half-made row in editing: the next append or move would post it.
    if (table.IsOpen() && table.State() == table::DatasetState::kInsert) {
      table.Cancel();
      table.SelectIndexByKeyFields("");
    }
    throw;
  }
}

bool AppendResult(table::MeasurementTable& table, std::span<const std::uint8_t> reply,
                  int notebookEntry, const std::string& pollNote) {
  return AppendResult(table, reply, notebookEntry, LocalNow(), CurrentLocaleFormat(), pollNote);
}

}  // namespace ionlog::device
