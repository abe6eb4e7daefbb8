/*
 * Builds the JSON fragments that describe one measurement-table record in the audit trail: objects
 * of chosen fields, the record's SHA-256, and the combined leading members of a row event.
 */
#include "audit/row_events.h"

#include "audit/sha256.h"
#include "audit/trail.h"
#include "table/measurement_table.h"

namespace ionlog::audit {
namespace {

// Fields come out in the order of indexes, each name and text passed through JsonString; an empty
// list gives {}.
std::string FieldsObject(const table::DbfFile& file, const std::string& record,
                         const std::vector<int>& indexes) {
  std::string out = "{";
  for (const int index : indexes) {
    const table::DbfField& field = file.Fields()[static_cast<std::size_t>(index)];
    // A comma goes before every pair but the first, which is known by out holding more than the
    // opening brace.
    if (out.size() > 1) out += ',';
    out += JsonString(field.name) + ":" + JsonString(table::FieldText(record, field));
  }
  return out + "}";
}

}  // namespace

std::string RowObject(const table::DbfFile& file, const std::string& record) {
  std::vector<int> all;
  // Every field index in table order, from 0 to the field count minus 1.
  for (std::size_t i = 0; i < file.Fields().size(); ++i) all.push_back(static_cast<int>(i));
  return FieldsObject(file, record, all);
}

std::string KeyObject(const table::DbfFile& file, const std::string& record) {
  return FieldsObject(file, record, table::KeyFieldIndexes(file));
}

std::string RecordHash(const std::string& record) {
  return "\"" + Sha256Hex(record) + "\"";
}

std::string RowMembers(const table::DbfFile& file, const std::string& record, std::int64_t n) {
  return "\"n\":" + std::to_string(n) + ",\"key\":" + KeyObject(file, record) +
         ",\"sha256\":" + RecordHash(record);
}

}  // namespace ionlog::audit
