#include "table/index_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "table/file_device.h"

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

// A node already placed in the image: its page and the highest key below it.
struct PlacedNode {
  std::uint32_t page;
  const std::string* highestKey;  // null for the empty root leaf
};

IndexFileDate Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Owns a POSIX file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close is seen (delayed write errors surface there).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const Bytes& image) {
  std::size_t done = 0;
  while (done < image.size()) {
    ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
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

std::vector<std::uint8_t> BuildIndexImage(std::string_view tableName, const IndexTagData& tag,
                                          const IndexFileDate& date) {
  CheckTag(tag);
  const std::vector<const IndexKeyEntry*> entries = OrderedEntries(tag);
  const std::size_t keyLength = static_cast<std::size_t>(tag.keyLength);
  const std::size_t itemLength = ItemLength(keyLength);
  const std::size_t maxKeys = MaxKeysPerNode(itemLength);
  const std::size_t maxChildren = maxKeys + 1;  // a branch has one child more than keys

  // Count the nodes first so the image is allocated once.
  const std::size_t leafCount = std::max<std::size_t>(1, CeilDiv(entries.size(), maxKeys));
  std::size_t nodeCount = leafCount;
  for (std::size_t level = leafCount; level > 1;) {
    level = CeilDiv(level, maxChildren);
    nodeCount += level;
  }
  const std::uint32_t pagesInFile =
      static_cast<std::uint32_t>(kFirstNodePage + nodeCount * kPagesPerBlock);
  Bytes image(pagesInFile * kPageSize, 0);

  // Leaves, filled in key order; the rightmost word stays zero.
  std::uint32_t nextPage = kFirstNodePage;
  std::vector<PlacedNode> level;
  level.reserve(leafCount);
  for (std::size_t leaf = 0; leaf < leafCount; ++leaf) {
    const std::size_t first = leaf * maxKeys;
    const std::size_t last = std::min(entries.size(), first + maxKeys);
    const std::size_t base = NodeOffset(nextPage);
    PutU32(image, base, static_cast<std::uint32_t>(last - first));
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t item = base + kNodeItemsOffset + (i - first) * itemLength;
      PutU32(image, item, entries[i]->record);
      PutText(image, item + 4, entries[i]->key);
    }
    level.push_back({nextPage, last > first ? &entries[last - 1]->key : nullptr});
    nextPage += kPagesPerBlock;
  }

  // Branch levels up to a single root. Children are spread evenly so no branch is left with
  // a lone child.
  while (level.size() > 1) {
    const std::size_t branches = CeilDiv(level.size(), maxChildren);
    std::vector<PlacedNode> upper;
    upper.reserve(branches);
    for (std::size_t b = 0; b < branches; ++b) {
      const std::size_t first = b * level.size() / branches;
      const std::size_t last = (b + 1) * level.size() / branches;
      const std::size_t base = NodeOffset(nextPage);
      const std::size_t keys = last - first - 1;
      PutU32(image, base, static_cast<std::uint32_t>(keys));
      for (std::size_t i = 0; i < keys; ++i) {
        const std::size_t item = base + kNodeItemsOffset + i * itemLength;
        PutU32(image, item, level[first + i].page);
        PutText(image, item + 4, *level[first + i].highestKey);
      }
      PutU32(image, base + kNodeItemsOffset + keys * itemLength, level[last - 1].page);
      upper.push_back({nextPage, level[last - 1].highestKey});
      nextPage += kPagesPerBlock;
    }
    level = std::move(upper);
  }
  const std::uint32_t rootPage = level.front().page;

  // File header.
  image[0] = kVersion;
  PutDate(image, 1, date);
  PutText(image, 4, tableName.substr(0, kTableNameRoom));
  PutU16(image, 20, kPagesPerBlock);
  PutU16(image, 22, static_cast<std::uint16_t>(kBlockSize));
  image[24] = 1;  // production index: opens with its table
  image[25] = kTagTableCapacity;
  image[26] = static_cast<std::uint8_t>(kTagEntryLength);
  PutU16(image, 28, 1);  // tags in use
  PutU32(image, 32, pagesInFile);
  PutDate(image, 44, date);

  // Tag table: the one tag, with no neighbours in the tree of tag names.
  std::string upperName = tag.name;
  std::transform(upperName.begin(), upperName.end(), upperName.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  PutU32(image, kTagTableOffset, kTagHeaderPage);
  PutText(image, kTagTableOffset + 4, upperName);
  image[kTagTableOffset + 15] = kKeyFormat;
  image[kTagTableOffset + 19] = 0x02;
  image[kTagTableOffset + 20] = 'C';

  // Tag header.
  const std::size_t tagHeader = NodeOffset(kTagHeaderPage);
  PutU32(image, tagHeader, rootPage);
  PutU32(image, tagHeader + 4, static_cast<std::uint32_t>((1 + nodeCount) * kPagesPerBlock));
  image[tagHeader + 8] = tag.distinct ? kKeyFormat | kUniqueKeyFormat : kKeyFormat;
  image[tagHeader + 9] = 'C';
  PutU16(image, tagHeader + 12, static_cast<std::uint16_t>(keyLength));
  PutU16(image, tagHeader + 14, static_cast<std::uint16_t>(maxKeys));
  PutU16(image, tagHeader + 18, static_cast<std::uint16_t>(itemLength));
  image[tagHeader + 23] = tag.distinct ? 1 : 0;
  PutText(image, tagHeader + kExpressionOffset, tag.expression);
  return image;
}

void WriteIndexFile(const std::filesystem::path& mdxPath, const IndexTagData& tag) {
  const Bytes image = BuildIndexImage(mdxPath.stem().string(), tag, Today());
  const std::string what = "Unable to create file \"" + mdxPath.string() + "\"";
  auto failure = [&what] { return IndexFileError(what, std::strerror(errno)); };

  // Through a symbolic link to its target; a file there keeps its mode and owner.
  const std::filesystem::path target = ReplacementTarget(mdxPath);
  std::error_code error;
  const bool existed = std::filesystem::exists(target, error);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  FileDescriptor file(OpenDescriptorForWriting(temporary));
  if (file.get() < 0) throw failure();
  // The rename keeps a half-written file from ever carrying the index's name. No fsync: the
  // index is rebuilt from the rows at every open, so one lost to a power cut costs nothing,
  // while syncing 10 MB on every open, pack and close would.
  bool written = WriteAll(file.get(), image);
  int saved = errno;
  if (!file.Close() && written) {
    written = false;
    saved = errno;
  }
  if (written && existed) CopyModeAndOwner(target, temporary);
  if (written) {
    std::filesystem::rename(temporary, target, error);
    saved = error.value();
  }
  if (!written || error) {
    std::filesystem::remove(temporary, error);
    throw IndexFileError(what, std::strerror(saved));
  }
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
