#include "table/key_index.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace ionlog::table {

std::uint32_t KeyBlock::Record(std::size_t i) const {
  std::uint32_t record;
  std::memcpy(&record, data_.data() + i * stride_ + width_, sizeof record);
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

void KeyBlock::Add(std::string_view key, std::uint32_t record) {
  data_.insert(data_.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(width_));
  const char* bytes = reinterpret_cast<const char*>(&record);
  data_.insert(data_.end(), bytes, bytes + sizeof record);
}

void KeyBlock::Seal() {
  const std::size_t n = Size();
  if (n < 2) return;
  // Sort positions, not entries, then move each entry once: no second buffer of keys.
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return Key(a) < Key(b); });
  // Of equal keys the first added (the lowest position, by the stable sort) stays.
  std::vector<char> entry(stride_);
  std::size_t kept = 0;
  // order[i] is where the entry that belongs at i now is; follow each cycle once.
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    std::memcpy(entry.data(), data_.data() + start * stride_, stride_);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      std::memcpy(data_.data() + at * stride_, data_.data() + from * stride_, stride_);
      order[at] = static_cast<std::uint32_t>(at);
      at = from;
    }
    std::memcpy(data_.data() + at * stride_, entry.data(), stride_);
    order[at] = static_cast<std::uint32_t>(at);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kept > 0 && Key(kept - 1) == Key(i)) continue;
    if (kept != i) std::memcpy(data_.data() + kept * stride_, data_.data() + i * stride_, stride_);
    ++kept;
  }
  data_.resize(kept * stride_);
  data_.shrink_to_fit();
}

void KeyBlock::Insert(std::string_view key, std::uint32_t record) {
  const std::size_t at = LowerBound(key);
  std::vector<char> entry(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(width_));
  const char* bytes = reinterpret_cast<const char*>(&record);
  entry.insert(entry.end(), bytes, bytes + sizeof record);
  data_.insert(data_.begin() + static_cast<std::ptrdiff_t>(at * stride_), entry.begin(),
               entry.end());
}

void KeyBlock::EraseAt(std::size_t i) {
  const auto first = data_.begin() + static_cast<std::ptrdiff_t>(i * stride_);
  data_.erase(first, first + static_cast<std::ptrdiff_t>(stride_));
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
  return (base_->Size() + recent_.Size()) * (Width() + 4);
}

}  // namespace ionlog::table
