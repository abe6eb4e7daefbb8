/*
 * Decodes a meter result reply and appends it to the measurement table, numbered one past the N of
 * the last row. With no notebook entry the row is posted directly. With a notebook entry it is
 * posted while key fields "Id" are selected; a key violation then cancels the row and returns
 * false. Any other failure cancels the pending insert and is rethrown. The short overload takes
 * the local time and the current locale.
 */
#include "device/append_result.h"

#include <string_view>

#include "table/dbf_error.h"

namespace ionlog::device {
namespace {

// The error is recognised only by the start of its message.
bool IsKeyViolation(const table::EDbfError& e) {
  return std::string_view(e.what()).starts_with("Key violation.");
}

void SetText(table::MeasurementTable& t, std::string_view field,
             const std::optional<std::string>& text) {
  // An absent value leaves the field as Append left it.
  if (text) t.FieldByName(field).SetAsText(*text);
}

void FillRow(table::MeasurementTable& t, int n, const ResultRow& row) {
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

// Clears the key-field selection however the guarded post ends.
class KeySelection {
 public:
  explicit KeySelection(table::MeasurementTable& t) : table_(t) {
    table_.SelectIndexByKeyFields("Id");
  }
  ~KeySelection() { table_.SelectIndexByKeyFields(""); }
  KeySelection(const KeySelection&) = delete;
  KeySelection& operator=(const KeySelection&) = delete;

 private:
  table::MeasurementTable& table_;
};

}  // namespace

bool AppendResult(table::MeasurementTable& table, std::span<const std::uint8_t> reply,
                  int notebookEntry, const DateTime& now, const LocaleFormat& locale) {
  const ResultRow row = DecodeResult(reply, notebookEntry, now, locale);
  int last = 0;
  // Field 0 of the last record is taken as the previous N: a last value of 41 gives the new row
  // 42, and an empty table starts at 1.
  if (table.RecordCount() > 0) {
    table.Last();
    last = static_cast<int>(table.Fields(0).AsInteger());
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
    // The selection stays active for the whole post, and its destructor clears it on every exit,
    // including a return or a throw.
    const KeySelection selection(table);
    try {
      table.Post();
    } catch (const table::EDbfError& e) {
      if (!IsKeyViolation(e)) throw;
      // A refused duplicate is discarded rather than left in insert state.
      table.Cancel();
      return false;
    }
    return true;
  } catch (...) {
    // Never leave a half-made row in editing: the next append would post it.
    if (table.IsOpen() && table.State() == table::DatasetState::kInsert) table.Cancel();
    throw;
  }
}

bool AppendResult(table::MeasurementTable& table, std::span<const std::uint8_t> reply,
                  int notebookEntry) {
  return AppendResult(table, reply, notebookEntry, LocalNow(), CurrentLocaleFormat());
}

}  // namespace ionlog::device
