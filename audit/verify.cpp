/*
 * Checks a table against its trail in two passes. The first reads the whole sidecar, walks its
 * LF-terminated lines checking each one's prev hash and seq, and folds every row-bearing event
 * into a map from N to the last recorded hash and key, or to a removal. The second reads each live
 * record of the table, reports any row the map lacks or whose bytes hash differently, and names
 * the key fields that differ. Rows still in the map but never seen are then reported as gone.
 */
#include "audit/verify.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include "audit/row_events.h"
#include "audit/sha256.h"
#include "audit/trail.h"
#include "table/dbf_error.h"
#include "table/dbf_file.h"
#include "table/file_device.h"
#include "table/measurement_table.h"
#include "table/path_text.h"

namespace ionlog::audit {
namespace {

// The prev the first line must carry, since no line comes before it.
constexpr std::string_view kNoHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// What the trail says of one row: its last hash and key as recorded, or that it went.
struct RowState {
  std::string hash;
  std::string key;  // the key object as written
  // Set by row_deleted or cleared; any later row event for the same N replaces the whole state and
  // clears it.
  bool removed = false;
};

// Each element of a JSON array of objects, as raw text (the trail writes them flat enough).
std::vector<std::string> Objects(std::string_view array) {
  // Splits at depth 0 only, so an object nested inside an element stays in it. Braces inside
  // strings are skipped, and a backslash skips the character after it. Example:
  // [{"n":1,"key":{"A":"}"}},{"n":2}] gives two elements.
  std::vector<std::string> out;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const char c = array[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      if (depth++ == 0) start = i;
    } else if (c == '}') {
      if (--depth == 0) out.emplace_back(array.substr(start, i - start + 1));
    }
  }
  return out;
}

void Apply(const Event& e, std::map<std::int64_t, RowState>& rows) {
  const auto field = [&](const char* name) {
    const auto it = e.fields.find(name);
    return it == e.fields.end() ? std::string() : it->second;
  };
  if (e.kind == "row" || e.kind == "note_edited" || e.kind == "found" || e.kind == "restored_row") {
    const auto n = e.Integer("n");
    const auto hash = e.Text("sha256");
    if (n && hash) rows[*n] = RowState{*hash, field("key"), false};
  } else if (e.kind == "row_deleted") {
    // A delete of an N never recorded still makes an entry, marked removed with an empty hash.
    if (const auto n = e.Integer("n")) rows[*n].removed = true;
  } else if (e.kind == "cleared" || e.kind == "existing_rows") {
    for (const std::string& object : Objects(field("rows"))) {
      // Gives the element a seq and kind in place of its own opening brace, so it has the shape of
      // an event line.
      const auto inner = ParseEvent("{\"seq\":1,\"kind\":\"x\"," + object.substr(1));
      if (!inner) continue;
      const auto n = inner->Integer("n");
      const auto hash = inner->Text("sha256");
      if (!n) continue;
      // A cleared row needs only its N; an existing row is taken only with its hash.
      if (e.kind == "cleared") {
        rows[*n].removed = true;
      } else if (hash) {
        const auto key = inner->fields.find("key");
        rows[*n] = RowState{*hash, key == inner->fields.end() ? "" : key->second, false};
      }
    }
  }
}

}  // namespace

std::vector<Finding> Verify(const std::filesystem::path& table) {
  std::vector<Finding> findings;
  std::map<std::int64_t, RowState> rows;

  std::ifstream in(Trail::PathFor(table), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string prev(kNoHash);
  std::uint64_t lineNo = 0;
  std::uint64_t lastSeq = 0;
  std::size_t at = 0;
  // A missing file reads as no bytes, so it gives this one finding and no chain walk.
  if (bytes.empty()) {
    findings.push_back({Finding::Kind::kChainBroken, 1, 0, "the trail is missing or empty"});
  }
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    const std::string_view line =
        std::string_view(bytes).substr(at, end == std::string::npos ? std::string::npos : end - at);
    ++lineNo;
    // An unterminated last line ends the walk and is neither parsed nor applied.
    if (end == std::string::npos) {
      findings.push_back({Finding::Kind::kTrailCut, lineNo, 0,
                          "the last line ends without its line feed"});
      break;
    }
    const std::optional<Event> event = ParseEvent(line);
    // The check is textual: the line must contain this exact member. Each line gets at most one
    // chain finding, and the seq check runs only when the prev matched.
    const std::string expected = "\"prev\":\"" + prev + "\"";
    if (!event) {
      findings.push_back({Finding::Kind::kChainBroken, lineNo, 0, "the line is no event"});
    } else if (line.find(expected) == std::string_view::npos) {
      findings.push_back({Finding::Kind::kChainBroken, lineNo, 0,
                          "the line does not follow the one before (a line before it was "
                          "removed or changed)"});
    } else if (event->seq != lastSeq + 1) {
      findings.push_back({Finding::Kind::kChainBroken, lineNo, 0,
                          "seq " + std::to_string(event->seq) + " where " +
                              std::to_string(lastSeq + 1) + " was due"});
    }
    // A line that breaks the chain is still applied and its seq taken, so one bad line does not
    // make every later seq look out of place.
    if (event) {
      Apply(*event, rows);
      lastSeq = event->seq;
    }
    prev = Sha256Hex(line);
    at = end + 1;
  }

  auto device = table::OpenFileForInspection(table);
  if (!device) throw std::runtime_error("cannot read " + table::PathText(table));
  auto file = table::DbfFile::Open(std::move(device), table, table::OpenMode::kShared);
  const int nField = file->FieldIndex("N");
  if (nField < 0) throw std::runtime_error("not a measurement table: no field N");
  const table::DbfField& nDef = file->Fields()[static_cast<std::size_t>(nField)];
  std::map<std::int64_t, bool> seen;
  std::string record;
  // Records are numbered from 1, and deleted ones are passed over.
  for (std::uint32_t k = 1; k <= file->RecordCount(); ++k) {
    file->ReadRecord(k, record);
    if (record.empty() || record[0] == table::kDeletedFlag) continue;
    // A record whose N does not read as an integer counts as N 0.
    const std::int64_t n = table::FieldInteger(record, nDef).value_or(0);
    seen[n] = true;
    const auto it = rows.find(n);
    // A row the trail marked removed but which is live again counts as added too.
    if (it == rows.end() || it->second.removed) {
      findings.push_back({Finding::Kind::kRowAdded, 0, n, "row N " + std::to_string(n) +
                                                              " has no event: added outside"});
      continue;
    }
    // The hash covers the whole record as read, deletion flag included.
    if (Sha256Hex(record) == it->second.hash) continue;
    std::string text = "row N " + std::to_string(n) + " changed outside";
    // The key's fields as recorded against those now: the ones that differ are named.
    const auto recorded = ParseEvent("{\"seq\":1,\"kind\":\"x\"," + it->second.key.substr(
                                                                       it->second.key.empty() ? 0 : 1));
    std::string fields;
    for (const int index : table::KeyFieldIndexes(*file)) {
      const table::DbfField& f = file->Fields()[static_cast<std::size_t>(index)];
      // Recorded key values are compared as JSON strings. When the recorded key does not parse, no
      // field is named and the text falls back to the outside-the-key wording.
      if (recorded && recorded->Text(f.name) != table::FieldText(record, f)) {
        fields += (fields.empty() ? "" : ", ") + f.name;
      }
    }
    text += fields.empty() ? ": a field outside the key (NOTE, NDEV, MODE, CHAN, ION, N)"
                           : ": " + fields;
    findings.push_back({Finding::Kind::kRowChanged, 0, n, text});
  }
  // The map is ordered, so these findings come in rising N.
  for (const auto& [n, state] : rows) {
    if (!state.removed && !seen.count(n)) {
      findings.push_back({Finding::Kind::kRowRemoved, 0, n,
                          "row N " + std::to_string(n) + " is gone without an event"});
    }
  }
  return findings;
}

std::string FindingText(const Finding& f) {
  // Chain findings carry the trail line; row findings already name their N in the text.
  if (f.kind == Finding::Kind::kChainBroken || f.kind == Finding::Kind::kTrailCut) {
    return "trail line " + std::to_string(f.line) + ": " + f.text;
  }
  return f.text;
}

}  // namespace ionlog::audit
