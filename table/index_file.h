#pragma once

// The production index file beside a table (".mdx", the dBase multiple-index layout). Only
// one tag is written: built whole from the keys, then kept up to date in place as keys are
// added.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ionlog::table {

class FileDevice;

// One key of an index and the row it belongs to.
struct IndexKeyEntry {
  std::string key;           // exactly the tag's key length in bytes
  std::uint32_t record = 0;  // 1-based record number in the table

  friend bool operator==(const IndexKeyEntry&, const IndexKeyEntry&) = default;
};

// One index tag with all its keys.
struct IndexTagData {
  std::string name;        // tag name as stored, upper case, at most 10 characters: "ID"
  std::string expression;  // key expression: "VALUE+UNIT+T+DATE+TIME+NNOTE"
  int keyLength = 0;       // 1 to kMaxIndexKeyLength bytes
  bool distinct = false;   // a repeated key is left out of the index
  std::vector<IndexKeyEntry> entries;  // in key order (bytewise)
};

// Character keys of this layout are at most 100 bytes long.
inline constexpr int kMaxIndexKeyLength = 100;

// Calendar date stored in the file header (creation and last update).
struct IndexFileDate {
  int year = 1900;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
};

// Builds the whole file image for one tag. tableName fills the header's name field (cut to
// 16 bytes). Entries need not be sorted; when the tag is distinct, a key that repeats an
// earlier one (in the given order) is left out. Throws std::invalid_argument on a tag the
// layout cannot hold (bad name, key length or expression, a key of the wrong length, record 0).
std::vector<std::uint8_t> BuildIndexImage(std::string_view tableName, const IndexTagData& tag,
                                          const IndexFileDate& date);

// A failed index file write: what() is "Unable to create file "<path>"", Reason() what the
// system said ("No space left on device").
class IndexFileError : public std::runtime_error {
 public:
  IndexFileError(const std::string& what, std::string reason)
      : std::runtime_error(what), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// Writes (replaces) the index file of a table, named after the file's stem and dated today.
// The image goes to a temporary file in the same folder that is then renamed over the old
// one, so a crash leaves either the old or the new file, and a failed write leaves the old
// one as it was. A file that holds the same image already (its dates aside) is left as it
// is. Throws IndexFileError when the file cannot be written.
void WriteIndexFile(const std::filesystem::path& mdxPath, const IndexTagData& tag);

// Keys handed to the writer one by one, in key order and distinct.
using KeyVisitor = std::function<void(std::string_view key, std::uint32_t record)>;
class IndexKeySource {
 public:
  virtual ~IndexKeySource() = default;
  virtual std::size_t Count() const = 0;
  virtual void ForEach(const KeyVisitor& visit) const = 0;
};

// The same with the keys from keys (the tag's entries are not used): the image is written in
// pieces as it is made, never held whole.
void WriteIndexFile(const std::filesystem::path& mdxPath, const IndexTagData& tag,
                    const IndexKeySource& keys);

// Adds keys that are not in it yet to the first tag of an index file in this layout with keys
// of keyLength bytes, in place: each key goes into its leaf; a full node splits, its upper half
// going to a new block at the end of the file, and a full root gets a new root above it. Only
// the nodes that changed and, when the root or the page count changed, the header fields are
// written: children before the parents that point to them, parents before the headers. Returns
// why it failed (a file of another layout or size, a node that cannot be read, a failed write);
// the file may then be half changed and is to be written whole.
std::optional<std::string> InsertIntoIndexFile(FileDevice& file, std::size_t keyLength,
                                               const std::vector<IndexKeyEntry>& keys);

// Reads the first tag of an index file in this layout, keys in tree order. std::nullopt when
// the file is missing, of another layout or damaged (pages out of range, cycles, keys out of
// order, uneven tree).
std::optional<IndexTagData> ReadIndexFile(const std::filesystem::path& mdxPath);

}  // namespace ionlog::table
