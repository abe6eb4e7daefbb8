#include "table/index_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "table/file_device.h"
#include "table/replace_file.h"

namespace ionlog::table {
namespace {

// The file is counted in 512-byte pages; every tree node and the tag header fill one
// 1024-byte block (two pages).
constexpr std::size_t kPageSize = 512;
constexpr std::size_t kBlockSize = 1024;
constexpr std::uint16_t kPagesPerBlock = 2;
constexpr std::size_t kFileHeaderLength = 544;
constexpr std::size_t kTagTableOffset = 544;
constexpr std::size_t kTagEntryLength = 32;
constexpr std::uint8_t kTagTableCapacity = 48;
constexpr std::uint32_t kTagHeaderPage = 4;  // file header and tag table take pages 0-3
constexpr std::uint32_t kFirstNodePage = kTagHeaderPage + kPagesPerBlock;
constexpr std::size_t kMaxTagNameLength = 10;
constexpr std::size_t kExpressionOffset = 24;
constexpr std::size_t kExpressionRoom = 220;  // zero terminator included
constexpr std::size_t kTableNameRoom = 16;
constexpr std::size_t kNodeItemsOffset = 8;
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kKeyFormat = 0x10;
constexpr std::uint8_t kUniqueKeyFormat = 0x40;
// A tree deeper than this cannot come from a file of sane size (11 children per node).
constexpr int kMaxTreeDepth = 16;

using Bytes = std::vector<std::uint8_t>;

void PutU16(Bytes& image, std::size_t offset, std::uint16_t value) {
  image[offset] = static_cast<std::uint8_t>(value & 0xFF);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(Bytes& image, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    image[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

void PutText(Bytes& image, std::size_t offset, std::string_view text) {
  std::memcpy(image.data() + offset, text.data(), text.size());
}

void PutDate(Bytes& image, std::size_t offset, const IndexFileDate& date) {
  image[offset] = static_cast<std::uint8_t>(std::clamp(date.year - 1900, 0, 255));
  image[offset + 1] = static_cast<std::uint8_t>(date.month);
  image[offset + 2] = static_cast<std::uint8_t>(date.day);
}

std::uint16_t GetU16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t GetU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::size_t ItemLength(std::size_t keyLength) {
  return (keyLength + 4 + 3) / 4 * 4;
}

// Room for the key count, the zero word and the rightmost child pointer of a branch.
std::size_t MaxKeysPerNode(std::size_t itemLength) {
  return (kBlockSize - 12) / itemLength;
}

// A rebuilt tree leaves room in its nodes, so that keys appended later rarely split one: two
// keys in each leaf, one child in each branch.
std::size_t LeafFill(std::size_t maxKeys) {
  return maxKeys > 2 ? maxKeys - 2 : 1;
}
std::size_t BranchFill(std::size_t maxKeys) {
  return std::max<std::size_t>(2, maxKeys);
}

std::size_t NodeOffset(std::uint32_t page) {
  return page * kPageSize;
}

std::size_t CeilDiv(std::size_t a, std::size_t b) {
  return (a + b - 1) / b;
}

void CheckTag(const IndexTagData& tag) {
  if (tag.name.empty() || tag.name.size() > kMaxTagNameLength ||
      tag.name.find('\0') != std::string::npos) {
    throw std::invalid_argument("Invalid index tag name \"" + tag.name + "\"");
  }
  if (tag.keyLength < 1 || tag.keyLength > kMaxIndexKeyLength) {
    throw std::invalid_argument("Invalid index key length " + std::to_string(tag.keyLength));
  }
  if (tag.expression.size() >= kExpressionRoom || tag.expression.find('\0') != std::string::npos) {
    throw std::invalid_argument("Invalid index expression \"" + tag.expression + "\"");
  }
  for (const IndexKeyEntry& entry : tag.entries) {
    if (entry.key.size() != static_cast<std::size_t>(tag.keyLength) || entry.record == 0) {
      throw std::invalid_argument("Invalid key for record " + std::to_string(entry.record) +
                                  " in index " + tag.name);
    }
  }
}

// The entries in key order; for a distinct tag only the first of each run of equal keys.
std::vector<const IndexKeyEntry*> OrderedEntries(const IndexTagData& tag) {
  std::vector<const IndexKeyEntry*> ordered;
  ordered.reserve(tag.entries.size());
  for (const IndexKeyEntry& entry : tag.entries) ordered.push_back(&entry);
  auto byKey = [](const IndexKeyEntry* a, const IndexKeyEntry* b) { return a->key < b->key; };
  if (!std::is_sorted(ordered.begin(), ordered.end(), byKey)) {
    std::stable_sort(ordered.begin(), ordered.end(), byKey);
  }
  if (tag.distinct) {
    auto sameKey = [](const IndexKeyEntry* a, const IndexKeyEntry* b) { return a->key == b->key; };
    ordered.erase(std::unique(ordered.begin(), ordered.end(), sameKey), ordered.end());
  }
  return ordered;
}

IndexFileDate Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Reads blocks of an index file with every access checked against the file's size.
class PageReader {
 public:
  PageReader(std::ifstream& in, std::uintmax_t fileSize) : in_(in), fileSize_(fileSize) {}

  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    if (offset > fileSize_ || length > fileSize_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
    return static_cast<std::size_t>(in_.gcount()) == length;
  }

 private:
  std::ifstream& in_;
  std::uintmax_t fileSize_;
};

// Walks the tree of one tag depth first, collecting the leaf entries in order and checking
// the structure on the way.
class TreeWalker {
 public:
  TreeWalker(PageReader& reader, std::size_t keyLength, std::size_t itemLength)
      : reader_(reader),
        keyLength_(keyLength),
        itemLength_(itemLength),
        maxKeys_(MaxKeysPerNode(itemLength)) {}

  bool Walk(std::uint32_t rootPage, std::vector<IndexKeyEntry>& entries) {
    entries_ = &entries;
    std::optional<std::string> highest;
    return Visit(rootPage, 0, highest);
  }

 private:
  // highest receives the subtree's highest key (none for an empty leaf).
  bool Visit(std::uint32_t page, int depth, std::optional<std::string>& highest) {
    if (depth > kMaxTreeDepth || page < kFirstNodePage || !visited_.insert(page).second) {
      return false;
    }
    std::uint8_t node[kBlockSize];
    if (!reader_.Read(NodeOffset(page), kBlockSize, node)) return false;
    std::uint32_t count = GetU32(node);
    if (count > maxKeys_) return false;
    std::size_t rightOffset = kNodeItemsOffset + count * itemLength_;
    std::uint32_t rightmost = GetU32(node + rightOffset);
    if (rightmost == 0) return VisitLeaf(node, count, depth, highest);

    for (std::uint32_t i = 0; i <= count; ++i) {
      const std::uint8_t* item = node + kNodeItemsOffset + i * itemLength_;
      std::uint32_t child = i < count ? GetU32(item) : rightmost;
      std::optional<std::string> childHighest;
      if (!Visit(child, depth + 1, childHighest) || !childHighest) return false;
      if (i < count && std::memcmp(childHighest->data(), item + 4, keyLength_) != 0) {
        return false;
      }
      highest = std::move(childHighest);
    }
    return true;
  }

  bool VisitLeaf(const std::uint8_t* node, std::uint32_t count, int depth,
                 std::optional<std::string>& highest) {
    if (leafDepth_ && *leafDepth_ != depth) return false;
    leafDepth_ = depth;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* item = node + kNodeItemsOffset + i * itemLength_;
      IndexKeyEntry entry{std::string(reinterpret_cast<const char*>(item + 4), keyLength_),
                          GetU32(item)};
      if (entry.record == 0) return false;
      if (!entries_->empty() && entry.key < entries_->back().key) return false;
      entries_->push_back(std::move(entry));
    }
    if (count > 0) highest = entries_->back().key;
    return true;
  }

  PageReader& reader_;
  std::size_t keyLength_;
  std::size_t itemLength_;
  std::size_t maxKeys_;
  std::vector<IndexKeyEntry>* entries_ = nullptr;
  std::unordered_set<std::uint32_t> visited_;
  std::optional<int> leafDepth_;
};

}  // namespace

namespace {

// The tag's name, expression and key length, checked; its entries are not looked at.
void CheckTagHeader(const IndexTagData& tag) {
  IndexTagData header;
  header.name = tag.name;
  header.expression = tag.expression;
  header.keyLength = tag.keyLength;
  CheckTag(header);
}

// Produces the file image front to back in pieces of at most a few blocks, so that an index of
// a million keys is written without holding its image: the file header, tag table and tag
// header, then the leaves in key order, then each level of branches up to the root.
class ImageStreamer {
 public:
  using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

  ImageStreamer(std::string_view tableName, const IndexTagData& tag, const IndexFileDate& date,
                std::size_t keyCount, Sink sink)
      : tableName_(tableName),
        tag_(tag),
        date_(date),
        keyLength_(static_cast<std::size_t>(tag.keyLength)),
        itemLength_(ItemLength(keyLength_)),
        maxKeys_(MaxKeysPerNode(itemLength_)),
        keyCount_(keyCount),
        sink_(std::move(sink)) {
    leafCount_ = std::max<std::size_t>(1, CeilDiv(keyCount_, LeafFill(maxKeys_)));
    nodeCount_ = leafCount_;
    for (std::size_t level = leafCount_; level > 1;) {
      level = CeilDiv(level, BranchFill(maxKeys_));
      nodeCount_ += level;
    }
    highest_.reserve(leafCount_ * keyLength_);
    node_.assign(kBlockSize, 0);
    WriteHead();
  }

  // The next key in key order.
  void Add(std::string_view key, std::uint32_t record) {
    if (key.size() != keyLength_ || record == 0) {
      throw std::invalid_argument("Invalid key for record " + std::to_string(record) +
                                  " in index " + tag_.name);
    }
    if (added_ == keyCount_) throw std::invalid_argument("More keys than counted in " + tag_.name);
    const std::size_t item = kNodeItemsOffset + inLeaf_ * itemLength_;
    PutU32(node_, item, record);
    PutText(node_, item + 4, key);
    ++inLeaf_;
    ++added_;
    if (inLeaf_ == LeafFill(maxKeys_) || added_ == keyCount_) EndLeaf(key);
  }

  // Writes the branches once every key is in.
  void Finish() {
    if (added_ != keyCount_) throw std::invalid_argument("Fewer keys than counted in " + tag_.name);
    if (keyCount_ == 0) EndLeaf({});
    // Branch levels up to a single root. Children are spread evenly so no branch is left with
    // a lone child. A level is the run of pages placed just before it, with the highest key of
    // each node.
    std::uint32_t levelFirstPage = kFirstNodePage;
    std::size_t levelSize = leafCount_;
    std::vector<char> levelHighest = std::move(highest_);
    const std::size_t maxChildren = BranchFill(maxKeys_);
    while (levelSize > 1) {
      const std::size_t branches = CeilDiv(levelSize, maxChildren);
      std::vector<char> upperHighest;
      upperHighest.reserve(branches * keyLength_);
      const std::uint32_t upperFirstPage = nextPage_;
      for (std::size_t b = 0; b < branches; ++b) {
        const std::size_t first = b * levelSize / branches;
        const std::size_t last = (b + 1) * levelSize / branches;
        const std::size_t keys = last - first - 1;
        std::fill(node_.begin(), node_.end(), 0);
        PutU32(node_, 0, static_cast<std::uint32_t>(keys));
        for (std::size_t i = 0; i < keys; ++i) {
          const std::size_t item = kNodeItemsOffset + i * itemLength_;
          PutU32(node_, item, PageOf(levelFirstPage, first + i));
          PutText(node_, item + 4, HighestOf(levelHighest, first + i));
        }
        PutU32(node_, kNodeItemsOffset + keys * itemLength_, PageOf(levelFirstPage, last - 1));
        const std::string_view highest = HighestOf(levelHighest, last - 1);
        upperHighest.insert(upperHighest.end(), highest.begin(), highest.end());
        Emit();
      }
      levelFirstPage = upperFirstPage;
      levelSize = branches;
      levelHighest = std::move(upperHighest);
    }
  }

  std::uint32_t PagesInFile() const {
    return static_cast<std::uint32_t>(kFirstNodePage + nodeCount_ * kPagesPerBlock);
  }

 private:
  static std::uint32_t PageOf(std::uint32_t firstPage, std::size_t i) {
    return static_cast<std::uint32_t>(firstPage + i * kPagesPerBlock);
  }
  std::string_view HighestOf(const std::vector<char>& highest, std::size_t i) const {
    return {highest.data() + i * keyLength_, keyLength_};
  }

  void EndLeaf(std::string_view highest) {
    PutU32(node_, 0, static_cast<std::uint32_t>(inLeaf_));
    // The empty root leaf of an empty index has no highest key; no branch ever asks for it.
    highest_.insert(highest_.end(), highest.begin(), highest.end());
    Emit();
    inLeaf_ = 0;
  }

  void Emit() {
    sink_(node_.data(), node_.size());
    std::fill(node_.begin(), node_.end(), 0);
    nextPage_ += kPagesPerBlock;
  }

  void WriteHead() {
    Bytes head(kFirstNodePage * kPageSize, 0);
    // The root is the last node placed.
    const std::uint32_t rootPage =
        static_cast<std::uint32_t>(kFirstNodePage + (nodeCount_ - 1) * kPagesPerBlock);

    // File header.
    head[0] = kVersion;
    PutDate(head, 1, date_);
    PutText(head, 4, tableName_.substr(0, kTableNameRoom));
    PutU16(head, 20, kPagesPerBlock);
    PutU16(head, 22, static_cast<std::uint16_t>(kBlockSize));
    head[24] = 1;  // production index: opens with its table
    head[25] = kTagTableCapacity;
    head[26] = static_cast<std::uint8_t>(kTagEntryLength);
    PutU16(head, 28, 1);  // tags in use
    PutU32(head, 32, PagesInFile());
    PutDate(head, 44, date_);

    // Tag table: the one tag, with no neighbours in the tree of tag names.
    std::string upperName = tag_.name;
    std::transform(upperName.begin(), upperName.end(), upperName.begin(), [](char c) {
      return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    PutU32(head, kTagTableOffset, kTagHeaderPage);
    PutText(head, kTagTableOffset + 4, upperName);
    head[kTagTableOffset + 15] = kKeyFormat;
    head[kTagTableOffset + 19] = 0x02;
    head[kTagTableOffset + 20] = 'C';

    // Tag header.
    const std::size_t tagHeader = NodeOffset(kTagHeaderPage);
    PutU32(head, tagHeader, rootPage);
    PutU32(head, tagHeader + 4, static_cast<std::uint32_t>((1 + nodeCount_) * kPagesPerBlock));
    head[tagHeader + 8] = tag_.distinct ? kKeyFormat | kUniqueKeyFormat : kKeyFormat;
    head[tagHeader + 9] = 'C';
    PutU16(head, tagHeader + 12, static_cast<std::uint16_t>(keyLength_));
    PutU16(head, tagHeader + 14, static_cast<std::uint16_t>(maxKeys_));
    PutU16(head, tagHeader + 18, static_cast<std::uint16_t>(itemLength_));
    head[tagHeader + 23] = tag_.distinct ? 1 : 0;
    PutText(head, tagHeader + kExpressionOffset, tag_.expression);
    sink_(head.data(), head.size());
  }

  std::string_view tableName_;
  const IndexTagData& tag_;
  IndexFileDate date_;
  std::size_t keyLength_;
  std::size_t itemLength_;
  std::size_t maxKeys_;
  std::size_t keyCount_;
  Sink sink_;
  std::size_t leafCount_ = 0;
  std::size_t nodeCount_ = 0;
  std::vector<char> highest_;  // the highest key of each leaf, back to back
  Bytes node_;
  std::size_t inLeaf_ = 0;
  std::size_t added_ = 0;
  std::uint32_t nextPage_ = kFirstNodePage;
};

// The tag's own entries in key order, for a distinct tag only the first of each run.
class TagEntries : public IndexKeySource {
 public:
  explicit TagEntries(const IndexTagData& tag) : ordered_(OrderedEntries(tag)) {}
  std::size_t Count() const override { return ordered_.size(); }
  void ForEach(const KeyVisitor& visit) const override {
    for (const IndexKeyEntry* entry : ordered_) visit(entry->key, entry->record);
  }

 private:
  std::vector<const IndexKeyEntry*> ordered_;
};

void StreamImage(std::string_view tableName, const IndexTagData& tag, const IndexFileDate& date,
                 const IndexKeySource& keys, ImageStreamer::Sink sink) {
  CheckTagHeader(tag);
  ImageStreamer streamer(tableName, tag, date, keys.Count(), std::move(sink));
  keys.ForEach([&](std::string_view key, std::uint32_t record) { streamer.Add(key, record); });
  streamer.Finish();
}

// Takes the image of an index file as it is made. While it matches the index file already
// there, nothing is written: a big table opened again finds the file its last close left,
// and rewriting a hundred megabytes on every open wears the disk for nothing. The dates in
// the header say when the index was last changed, so they are not compared. At the first
// difference the replacement starts: the part that matched is copied from the old file (with
// the new header), then the rest follows as it is made.
class UnchangedOrReplaced {
 public:
  explicit UnchangedOrReplaced(const std::filesystem::path& path)
      : path_(path), old_(OpenFileForInspection(path)) {
    if (old_) oldSize_ = old_->Size();
  }

  void Put(const std::uint8_t* bytes, std::size_t n) {
    const std::string_view piece(reinterpret_cast<const char*>(bytes), n);
    if (!replacement_) {
      if (Matches(piece)) {
        if (offset_ == 0) head_.assign(piece);
        offset_ += n;
        return;
      }
      StartReplacement();
    }
    replacement_->Write(piece);
    offset_ += n;
  }

  void Finish() {
    if (!replacement_) {
      if (old_ && offset_ == oldSize_) return;
      StartReplacement();
    }
    replacement_->Commit();
  }

 private:
  static constexpr std::size_t kWindow = std::size_t{1} << 20;
  // Header bytes that hold a date: made and last changed.
  static bool IsDate(std::uint64_t offset) {
    return (offset >= 1 && offset < 4) || (offset >= 44 && offset < 47);
  }

  bool Matches(std::string_view piece) {
    if (!old_ || offset_ + piece.size() > oldSize_) return false;
    for (std::size_t done = 0; done < piece.size();) {
      const std::uint64_t at = offset_ + done;
      if (at < windowStart_ || at >= windowStart_ + window_.size()) {
        window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, oldSize_ - at)));
        if (old_->ReadAt(at, window_.data(), window_.size()) != window_.size()) return false;
        windowStart_ = at;
      }
      const std::size_t from = static_cast<std::size_t>(at - windowStart_);
      const std::size_t n = std::min(piece.size() - done, window_.size() - from);
      if (at == 0) {
        for (std::size_t i = 0; i < n; ++i) {
          if (!IsDate(i) && piece[i] != window_[i]) return false;
        }
      } else if (std::memcmp(piece.data() + done, window_.data() + from, n) != 0) {
        return false;
      }
      done += n;
    }
    return true;
  }

  void StartReplacement() {
    replacement_ = std::make_unique<FileReplacement>(path_, Durability::kUnsynced);
    if (offset_ > 0) {
      replacement_->Write(head_);
      std::string buffer;
      for (std::uint64_t at = head_.size(); at < offset_;) {
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, offset_ - at)));
        if (old_->ReadAt(at, buffer.data(), buffer.size()) != buffer.size()) {
          throw ReplaceError(path_, EIO);
        }
        replacement_->Write(buffer);
        at += buffer.size();
      }
    }
    // The old file is let go before the rename replaces it.
    old_.reset();
    window_.clear();
  }

  std::filesystem::path path_;
  std::unique_ptr<FileDevice> old_;
  std::uint64_t oldSize_ = 0;
  std::uint64_t offset_ = 0;  // bytes of the image taken so far
  std::string head_;          // the image's first piece, header and tag table
  std::string window_;        // old bytes from windowStart_
  std::uint64_t windowStart_ = 0;
  std::unique_ptr<FileReplacement> replacement_;
};

}  // namespace

std::vector<std::uint8_t> BuildIndexImage(std::string_view tableName, const IndexTagData& tag,
                                          const IndexFileDate& date) {
  CheckTag(tag);
  Bytes image;
  StreamImage(tableName, tag, date, TagEntries(tag), [&](const std::uint8_t* bytes, std::size_t n) {
    image.insert(image.end(), bytes, bytes + n);
  });
  return image;
}

void WriteIndexFile(const std::filesystem::path& mdxPath, const IndexTagData& tag) {
  CheckTag(tag);
  WriteIndexFile(mdxPath, tag, TagEntries(tag));
}

void WriteIndexFile(const std::filesystem::path& mdxPath, const IndexTagData& tag,
                    const IndexKeySource& keys) {
  CheckTagHeader(tag);
  // Unsynced: the index is rebuilt from the rows at every open, so one lost to a power cut
  // costs nothing, while syncing 10 MB on every open, pack and close would.
  try {
    UnchangedOrReplaced file(mdxPath);
    StreamImage(mdxPath.stem().string(), tag, Today(), keys,
                [&](const std::uint8_t* bytes, std::size_t n) { file.Put(bytes, n); });
    file.Finish();
  } catch (const ReplaceError& error) {
    throw IndexFileError(error.what(), error.Reason());
  }
}

namespace {

// One node of the tree as the in-place update holds it while a batch of keys goes in.
struct TreeNode {
  std::vector<IndexKeyEntry> items;  // leaf: key and record; branch: child page in record
  std::uint32_t rightmost = 0;       // branch: the child after the last item; leaf: 0
  int level = 0;                     // 0 for a leaf, one more for each branch above
  bool dirty = false;
};

// Inserts keys into the tree of the first tag of an index file, reading nodes as it goes
// down and writing only what changed.
class TreeUpdater {
 public:
  TreeUpdater(FileDevice& file, std::size_t keyLength) : file_(file), keyLength_(keyLength) {}

  std::optional<std::string> Load() {
    std::uint8_t header[kFileHeaderLength + kTagEntryLength];
    if (!Read(0, sizeof header, header)) return "index header unreadable";
    if (header[0] != kVersion || GetU16(header + 20) != kPagesPerBlock ||
        GetU16(header + 22) != kBlockSize || header[26] != kTagEntryLength ||
        GetU16(header + 28) == 0) {
      return "index file of another layout";
    }
    pageCount_ = GetU32(header + 32);
    if (static_cast<std::uint64_t>(pageCount_) * kPageSize != file_.Size()) {
      return "index file size does not match its page count";
    }
    tagHeaderPage_ = GetU32(header + kTagTableOffset);
    std::uint8_t tag[kExpressionOffset];
    if (tagHeaderPage_ < kTagHeaderPage || tagHeaderPage_ >= pageCount_ ||
        !Read(NodeOffset(tagHeaderPage_), sizeof tag, tag)) {
      return "index tag header unreadable";
    }
    itemLength_ = ItemLength(keyLength_);
    maxKeys_ = MaxKeysPerNode(itemLength_);
    if (tag[9] != 'C' || GetU16(tag + 12) != keyLength_ || GetU16(tag + 18) != itemLength_ ||
        GetU16(tag + 14) != maxKeys_) {
      return "index tag of another key";
    }
    root_ = GetU32(tag);
    tagPages_ = GetU32(tag + 4);
    originalRoot_ = root_;
    originalPageCount_ = pageCount_;
    return std::nullopt;
  }

  std::optional<std::string> Insert(std::string_view key, std::uint32_t record) {
    // The way down: each branch passed and the slot of the child taken (count: rightmost).
    std::vector<std::pair<std::uint32_t, std::size_t>> path;
    std::uint32_t page = root_;
    for (;;) {
      if (path.size() > static_cast<std::size_t>(kMaxTreeDepth)) return "index tree too deep";
      TreeNode* node = Node(page);
      if (node == nullptr) return "index node unreadable";
      if (node->rightmost == 0) break;
      std::size_t slot = 0;
      while (slot < node->items.size() && node->items[slot].key < key) ++slot;
      path.emplace_back(page, slot);
      page = slot < node->items.size() ? node->items[slot].record : node->rightmost;
    }
    // Levels counted from the leaf, now that the depth is known.
    for (std::size_t i = 0; i < path.size(); ++i) {
      nodes_[path[i].first].level = static_cast<int>(path.size() - i);
    }
    TreeNode& leaf = nodes_[page];
    leaf.level = 0;
    auto at = std::lower_bound(
        leaf.items.begin(), leaf.items.end(), key,
        [](const IndexKeyEntry& item, std::string_view k) { return item.key < k; });
    if (at != leaf.items.end() && at->key == key) return "key already in the index";
    leaf.items.insert(at, IndexKeyEntry{std::string(key), record});
    leaf.dirty = true;

    // Splits up the way down, as far as nodes overflow.
    while (nodes_[page].items.size() > maxKeys_) {
      TreeNode& full = nodes_[page];
      TreeNode right;
      right.level = full.level;
      right.dirty = true;
      std::string leftHighest;
      if (full.rightmost == 0) {
        const std::size_t half = full.items.size() / 2;
        right.items.assign(full.items.begin() + static_cast<std::ptrdiff_t>(half),
                           full.items.end());
        full.items.resize(half);
        leftHighest = full.items.back().key;
      } else {
        // The middle item's child closes the left branch; its key is that branch's highest.
        const std::size_t middle = full.items.size() / 2;
        right.items.assign(full.items.begin() + static_cast<std::ptrdiff_t>(middle) + 1,
                           full.items.end());
        right.rightmost = full.rightmost;
        full.rightmost = full.items[middle].record;
        leftHighest = std::move(full.items[middle].key);
        full.items.resize(middle);
      }
      const std::uint32_t rightPage = NewPage();
      const int level = full.level;
      nodes_[rightPage] = std::move(right);
      if (path.empty()) {
        // A new root over the two halves.
        TreeNode top;
        top.items.push_back({std::move(leftHighest), page});
        top.rightmost = rightPage;
        top.level = level + 1;
        top.dirty = true;
        root_ = NewPage();
        nodes_[root_] = std::move(top);
        break;
      }
      // The parent keeps the right half where the whole was (its highest key is the whole's)
      // and gains the left half before it.
      const auto [parentPage, slot] = path.back();
      path.pop_back();
      TreeNode& parent = nodes_[parentPage];
      if (slot < parent.items.size()) {
        parent.items[slot].record = rightPage;
      } else {
        parent.rightmost = rightPage;
      }
      parent.items.insert(parent.items.begin() + static_cast<std::ptrdiff_t>(slot),
                          IndexKeyEntry{std::move(leftHighest), page});
      parent.dirty = true;
      page = parentPage;
    }
    return std::nullopt;
  }

  // Children before the parents that point to them, the parents before the headers.
  std::optional<std::string> Write() {
    std::vector<std::pair<int, std::uint32_t>> order;
    for (const auto& [page, node] : nodes_) {
      if (node.dirty) order.emplace_back(node.level, page);
    }
    std::sort(order.begin(), order.end());
    Bytes block(kBlockSize);
    for (const auto& [level, page] : order) {
      Encode(nodes_[page], block);
      if (!file_.WriteAt(NodeOffset(page), reinterpret_cast<const char*>(block.data()),
                         block.size())) {
        return "index node not written";
      }
    }
    if (root_ != originalRoot_ || pageCount_ != originalPageCount_) {
      Bytes tag(8);
      PutU32(tag, 0, root_);
      PutU32(tag, 4, tagPages_);
      Bytes count(4);
      PutU32(count, 0, pageCount_);
      if (!file_.WriteAt(NodeOffset(tagHeaderPage_), reinterpret_cast<const char*>(tag.data()),
                         tag.size()) ||
          !file_.WriteAt(32, reinterpret_cast<const char*>(count.data()), count.size())) {
        return "index header not written";
      }
    }
    return std::nullopt;
  }

 private:
  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    return file_.ReadAt(offset, reinterpret_cast<char*>(out), length) == length;
  }

  TreeNode* Node(std::uint32_t page) {
    if (auto found = nodes_.find(page); found != nodes_.end()) return &found->second;
    if (page < kFirstNodePage || page + kPagesPerBlock > pageCount_) return nullptr;
    std::uint8_t block[kBlockSize];
    if (!Read(NodeOffset(page), kBlockSize, block)) return nullptr;
    const std::uint32_t count = GetU32(block);
    if (count > maxKeys_) return nullptr;
    TreeNode node;
    node.items.reserve(count + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* item = block + kNodeItemsOffset + i * itemLength_;
      node.items.push_back(
          {std::string(reinterpret_cast<const char*>(item + 4), keyLength_), GetU32(item)});
    }
    node.rightmost = GetU32(block + kNodeItemsOffset + count * itemLength_);
    return &nodes_.emplace(page, std::move(node)).first->second;
  }

  std::uint32_t NewPage() {
    const std::uint32_t page = pageCount_;
    pageCount_ += kPagesPerBlock;
    tagPages_ += kPagesPerBlock;
    return page;
  }

  void Encode(const TreeNode& node, Bytes& block) const {
    std::fill(block.begin(), block.end(), 0);
    PutU32(block, 0, static_cast<std::uint32_t>(node.items.size()));
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      const std::size_t item = kNodeItemsOffset + i * itemLength_;
      PutU32(block, item, node.items[i].record);
      PutText(block, item + 4, node.items[i].key);
    }
    PutU32(block, kNodeItemsOffset + node.items.size() * itemLength_, node.rightmost);
  }

  FileDevice& file_;
  std::size_t keyLength_;
  std::size_t itemLength_ = 0;
  std::size_t maxKeys_ = 0;
  std::uint32_t pageCount_ = 0;
  std::uint32_t originalPageCount_ = 0;
  std::uint32_t tagHeaderPage_ = 0;
  std::uint32_t root_ = 0;
  std::uint32_t originalRoot_ = 0;
  std::uint32_t tagPages_ = 0;
  std::map<std::uint32_t, TreeNode> nodes_;
};

}  // namespace

std::optional<std::string> InsertIntoIndexFile(FileDevice& file, std::size_t keyLength,
                                               const std::vector<IndexKeyEntry>& keys) {
  if (keyLength == 0 || keyLength > kMaxIndexKeyLength) return "invalid key length";
  TreeUpdater tree(file, keyLength);
  if (auto failure = tree.Load()) return failure;
  for (const IndexKeyEntry& entry : keys) {
    if (entry.key.size() != keyLength || entry.record == 0) return "invalid key";
    if (auto failure = tree.Insert(entry.key, entry.record)) return failure;
  }
  return tree.Write();
}

std::optional<IndexTagData> ReadIndexFile(const std::filesystem::path& mdxPath) {
  std::error_code error;
  const std::uintmax_t fileSize = std::filesystem::file_size(mdxPath, error);
  if (error) return std::nullopt;
  std::ifstream in(mdxPath, std::ios::binary);
  if (!in) return std::nullopt;
  PageReader reader(in, fileSize);

  std::uint8_t header[kFileHeaderLength];
  if (!reader.Read(0, kFileHeaderLength, header)) return std::nullopt;
  const std::uint16_t tagsInUse = GetU16(header + 28);
  if (header[0] != kVersion || GetU16(header + 20) != kPagesPerBlock ||
      GetU16(header + 22) != kBlockSize || header[26] != kTagEntryLength || tagsInUse == 0 ||
      tagsInUse > kTagTableCapacity) {
    return std::nullopt;
  }

  std::uint8_t entry[kTagEntryLength];
  if (!reader.Read(kTagTableOffset, kTagEntryLength, entry)) return std::nullopt;
  const std::uint32_t tagHeaderPage = GetU32(entry);
  IndexTagData tag;
  tag.name.assign(reinterpret_cast<const char*>(entry + 4),
                  strnlen(reinterpret_cast<const char*>(entry + 4), kMaxTagNameLength + 1));

  std::uint8_t tagHeader[kExpressionOffset + kExpressionRoom];
  if (tagHeaderPage < kTagHeaderPage ||
      !reader.Read(NodeOffset(tagHeaderPage), sizeof tagHeader, tagHeader)) {
    return std::nullopt;
  }
  const std::uint32_t rootPage = GetU32(tagHeader);
  const std::size_t keyLength = GetU16(tagHeader + 12);
  const std::size_t itemLength = GetU16(tagHeader + 18);
  if (tagHeader[9] != 'C' || keyLength == 0 || keyLength > kMaxIndexKeyLength ||
      itemLength != ItemLength(keyLength)) {
    return std::nullopt;
  }
  tag.keyLength = static_cast<int>(keyLength);
  tag.distinct = (tagHeader[8] & kUniqueKeyFormat) != 0 || tagHeader[23] != 0;
  const char* expression = reinterpret_cast<const char*>(tagHeader + kExpressionOffset);
  tag.expression.assign(expression, strnlen(expression, kExpressionRoom));

  TreeWalker walker(reader, keyLength, itemLength);
  if (!walker.Walk(rootPage, tag.entries)) return std::nullopt;
  if (tag.distinct) {
    auto sameKey = [](const IndexKeyEntry& a, const IndexKeyEntry& b) { return a.key == b.key; };
    if (std::adjacent_find(tag.entries.begin(), tag.entries.end(), sameKey) != tag.entries.end()) {
      return std::nullopt;
    }
  }
  return tag;
}

}  // namespace ionlog::table
