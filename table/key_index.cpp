#include "table/key_index.h"

#include "table/large_pages.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <system_error>
#include <thread>

namespace ionlog::table {

std::uint32_t KeyBlock::Record(std::size_t i) const {
  std::uint32_t record;
  std::memcpy(&record, Entry(i) + width_, sizeof record);
  return record;
}

std::size_t KeyBlock::LowerBound(std::string_view key) const {
  std::size_t low = 0;
  std::size_t high = Size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (Key(middle) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::optional<std::size_t> KeyBlock::Find(std::string_view key) const {
  const std::size_t i = LowerBound(key);
  if (i < Size() && Key(i) == key) return i;
  return std::nullopt;
}

std::size_t KeyBlock::MemoryBytes() const {
  return data_.capacity() + order_.capacity() * sizeof(std::uint32_t);
}

void KeyBlock::Reserve(std::size_t entries) {
  ReserveLarge(data_, entries * stride_);
  ReserveLarge(order_, entries);
}

void KeyBlock::Grow(std::size_t entries) {
  const std::size_t needed = data_.size() + entries * stride_;
  if (needed > data_.capacity()) ReserveLarge(data_, std::max(needed, 2 * data_.capacity()));
  if (order_.size() + entries > order_.capacity()) {
    ReserveLarge(order_, std::max(order_.size() + entries, 2 * order_.capacity()));
  }
}

void KeyBlock::NoteColumns(const char* key) {
  // Against the first key; the key is in the cache now, a pass over all of them later is not.
  if (order_.empty()) {
    varies_.assign(width_, 0);
    return;
  }
  const char* first = data_.data();
  const std::size_t words = width_ / 8;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t seen;
    std::memcpy(&a, key + 8 * w, 8);
    std::memcpy(&b, first + 8 * w, 8);
    std::memcpy(&seen, varies_.data() + 8 * w, 8);
    seen |= a ^ b;
    std::memcpy(varies_.data() + 8 * w, &seen, 8);
  }
  for (std::size_t c = 8 * words; c < width_; ++c) {
    varies_[c] = static_cast<char>(varies_[c] | (key[c] ^ first[c]));
  }
}

void KeyBlock::Add(std::string_view key, std::uint32_t record) {
  Grow(1);
  NoteColumns(key.data());
  order_.push_back(static_cast<std::uint32_t>(data_.size() / stride_));
  data_.insert(data_.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(width_));
  const char* bytes = reinterpret_cast<const char*>(&record);
  data_.insert(data_.end(), bytes, bytes + sizeof record);
}

// Keys of a table share most of their bytes (units, padding, separators), so their order is
// decided by the few columns that differ somewhere. The first sixteen of those, big-endian in
// two words, settle nearly every comparison without reading the keys; ties look at the rest
// of the key and then at the position, which gives the stable order of whole keys.
std::vector<std::uint32_t> KeyBlock::DistinctOrder() const {
  const std::size_t n = Size();
  std::vector<std::uint32_t> order;
  if (n == 0) return order;
  constexpr std::size_t kColumns = 16;
  std::size_t columns[kColumns];
  std::size_t used = 0;
  std::size_t rest = width_;  // from here on the keys themselves are compared
  for (std::size_t c = 0; c < width_; ++c) {
    if (varies_[c] == 0) continue;
    if (used == kColumns) {
      rest = c;
      break;
    }
    columns[used++] = c;
  }
  struct Sorted {
    std::uint64_t high;
    std::uint64_t low;
    std::uint32_t position;
  };
  std::vector<Sorted> sorted;
  ReserveLarge(sorted, n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* key = reinterpret_cast<const unsigned char*>(Entry(i));
    std::uint64_t word[2] = {0, 0};
    for (std::size_t k = 0; k < kColumns; ++k) {
      word[k / 8] = (word[k / 8] << 8) | (k < used ? key[columns[k]] : 0u);
    }
    sorted.push_back({word[0], word[1], order_[i]});
  }
  const std::size_t tail = width_ - rest;
  const auto restOf = [this, rest](const Sorted& entry) {
    return data_.data() + static_cast<std::size_t>(entry.position) * stride_ + rest;
  };
  // Columns that never differ are equal in every key, so this orders whole keys.
  const auto compare = [&](const Sorted& a, const Sorted& b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return tail > 0 ? std::memcmp(restOf(a), restOf(b), tail) : 0;
  };
  const auto less = [&](const Sorted& a, const Sorted& b) {
    const int c = compare(a, b);
    return c != 0 ? c < 0 : a.position < b.position;
  };
  // Two halves sorted at once where there is a second core: opening a table of a million
  // rows waits for this sort.
  auto middle = sorted.end();
  constexpr std::size_t kWorthASecondCore = std::size_t{1} << 16;
  if (n >= kWorthASecondCore && std::thread::hardware_concurrency() >= 2) {
    middle = sorted.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::thread upper;
    try {
      upper = std::thread([&] { std::sort(middle, sorted.end(), less); });
    } catch (const std::system_error&) {
      middle = sorted.end();
    }
    std::sort(sorted.begin(), middle, less);
    if (upper.joinable()) upper.join();
  }
  if (middle == sorted.end()) std::sort(sorted.begin(), sorted.end(), less);
  // Merged into positions; of equal keys the first in the merged order (the lowest position)
  // stays.
  ReserveLarge(order, n);
  auto a = sorted.begin();
  auto b = middle;
  const Sorted* last = nullptr;
  while (a != middle || b != sorted.end()) {
    const Sorted& next = (b == sorted.end() || (a != middle && less(*a, *b))) ? *a++ : *b++;
    if (last && compare(*last, next) == 0) continue;
    order.push_back(next.position);
    last = &next;
  }
  return order;
}

void KeyBlock::Seal() {
  if (Size() < 2) return;
  // Entries of keys that went stay in the buffer; they are few (a damaged file's repeats).
  order_ = DistinctOrder();
}

void KeyBlock::Insert(std::string_view key, std::uint32_t record) {
  const std::size_t at = LowerBound(key);
  Grow(1);
  NoteColumns(key.data());
  const auto position = static_cast<std::uint32_t>(data_.size() / stride_);
  data_.insert(data_.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(width_));
  const char* bytes = reinterpret_cast<const char*>(&record);
  data_.insert(data_.end(), bytes, bytes + sizeof record);
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), position);
}

KeyIndex::KeyIndex(std::size_t width)
    : base_(std::make_shared<const KeyBlock>(width)), recent_(width) {}

void KeyIndex::Assign(std::shared_ptr<const KeyBlock> keys) {
  recent_ = KeyBlock(keys->Width());
  base_ = std::move(keys);
}

std::optional<std::uint32_t> KeyIndex::Find(std::string_view key) const {
  if (const auto i = base_->Find(key)) return base_->Record(*i);
  if (const auto i = recent_.Find(key)) return recent_.Record(*i);
  return std::nullopt;
}

bool KeyIndex::Insert(std::string_view key, std::uint32_t record) {
  recent_.Insert(key, record);
  // Each insert moves the recent keys after it: keep them a small share of the whole.
  const std::size_t limit = std::clamp<std::size_t>(base_->Size() / 32, 1024, 65536);
  if (recent_.Size() < limit) return false;
  Fold();
  return true;
}

bool KeyIndex::Erase(std::string_view key, std::uint32_t record) {
  if (Find(key) != record) return false;
  Fold([record](std::uint32_t r) { return r == record; });
  return true;
}

void KeyIndex::Fold(const std::function<bool(std::uint32_t record)>& drop) {
  // A new block even when nothing is dropped: the old one may be read by the index writer.
  auto merged = std::make_shared<KeyBlock>(Width());
  merged->Reserve(Size());
  ForEach([&](std::string_view key, std::uint32_t record) {
    if (!drop || !drop(record)) merged->Add(key, record);
  });
  base_ = std::move(merged);
  recent_ = KeyBlock(Width());
}

std::size_t KeyIndex::MemoryBytes() const {
  return base_->MemoryBytes() + recent_.MemoryBytes();
}

}  // namespace ionlog::table
