#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ionlog::audit {

// One thing that does not match between a table and its trail.
struct Finding {
  enum class Kind {
    kChainBroken,   // a line whose "prev" is not the hash of the line before, or no event
    kTrailCut,      // the last line ends without its LF (the trail was cut or torn)
    kRowAdded,      // a row with no event (appended by another program)
    kRowChanged,    // a row whose bytes differ from its last recorded hash
    kRowRemoved,    // a row the trail holds that is neither in the table nor deleted
  };
  Kind kind;
  std::uint64_t line = 0;  // the trail's line (1-based) for chain findings
  std::int64_t n = 0;      // the row's N for row findings
  std::string text;        // what a person reads: which fields differ, why the line breaks

  bool operator==(const Finding&) const = default;
};

// The trail of table checked line by line (each line names the hash of the one before) and
// every live row against its last recorded hash. A key field that differs is named; a row whose
// key is intact but whose hash is not is reported as changed in a field outside the key.
// Throws std::runtime_error when the table cannot be read.
std::vector<Finding> Verify(const std::filesystem::path& table);

std::string FindingText(const Finding& finding);

}  // namespace ionlog::audit
