#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ionlog::table {

// Keys of one width, each with the record that holds it, sorted bytewise and distinct. The
// entries stay where they were added, back to back in one buffer (about the key's width plus
// four bytes a row, with no allocation per key); the order is a list of their positions, so
// sorting a million keys moves four bytes each rather than whole entries. Shared read-only
// between the table and the index file writer once made.
class KeyBlock {
 public:
  explicit KeyBlock(std::size_t width) : width_(width), stride_(width + 4) {}

  std::size_t Width() const { return width_; }
  std::size_t Size() const { return order_.size(); }
  bool Empty() const { return order_.empty(); }
  std::string_view Key(std::size_t i) const { return {Entry(i), width_}; }
  std::uint32_t Record(std::size_t i) const;
  // Asks for entry i to be brought into the cache: a walk in key order jumps about the buffer.
  void Prefetch(std::size_t i) const {
    if (i >= order_.size()) return;
    __builtin_prefetch(Entry(i));
    __builtin_prefetch(Entry(i) + stride_ - 1);
  }
  // Position of the first key not less than key.
  std::size_t LowerBound(std::string_view key) const;
  // Position of key, when it is there.
  std::optional<std::size_t> Find(std::string_view key) const;
  // Bytes held, for the benchmarks.
  std::size_t MemoryBytes() const;

  // --- building ---------------------------------------------------------------------------
  void Reserve(std::size_t entries);
  // Appends without keeping the order: Seal sorts afterwards.
  void Add(std::string_view key, std::uint32_t record);
  // Sorts by key; of equal keys the one added first stays, the others go.
  void Seal();
  // Inserts at its place in a sealed block; the key must not be there yet.
  void Insert(std::string_view key, std::uint32_t record);

 private:
  const char* Entry(std::size_t i) const {
    return data_.data() + static_cast<std::size_t>(order_[i]) * stride_;
  }
  // Room for entries more entries in the buffer.
  void Grow(std::size_t entries);
  // Marks the columns in which key differs from the first key.
  void NoteColumns(const char* key);
  // Positions of the distinct entries in key order; of equal keys the first added.
  std::vector<std::uint32_t> DistinctOrder() const;

  std::size_t width_;
  std::size_t stride_;
  std::vector<char> data_;
  std::vector<std::uint32_t> order_;
  // Nonzero in each column where some key differs from the first: the columns that order.
  std::string varies_;
};

// Every key of two sealed blocks with its record, in key order.
template <typename Visit>
void ForEachInKeyOrder(const KeyBlock& first, const KeyBlock& second, Visit visit) {
  std::size_t a = 0;
  std::size_t b = 0;
  // Far enough ahead that the entry is in the cache when its turn comes.
  constexpr std::size_t kAhead = 16;
  while (a < first.Size() || b < second.Size()) {
    first.Prefetch(a + kAhead);
    second.Prefetch(b + kAhead);
    if (b == second.Size() || (a < first.Size() && first.Key(a) < second.Key(b))) {
      visit(first.Key(a), first.Record(a));
      ++a;
    } else {
      visit(second.Key(b), second.Record(b));
      ++b;
    }
  }
}

// The distinct index of an open table: the keys the table had when it was indexed in one
// sealed block, the keys of rows posted since then in a small sorted block, folded into a new
// big block now and then so that lookups stay logarithmic and the small block stays small.
class KeyIndex {
 public:
  explicit KeyIndex(std::size_t width = 0);

  // Replaces every key by those of a sealed block.
  void Assign(std::shared_ptr<const KeyBlock> keys);
  std::size_t Width() const { return base_->Width(); }
  std::size_t Size() const { return base_->Size() + recent_.Size(); }
  // The record holding key.
  std::optional<std::uint32_t> Find(std::string_view key) const;
  // A key not present yet. Returns true when the keys were folded into a new big block
  // (Base() changed, Recent() is empty).
  bool Insert(std::string_view key, std::uint32_t record);
  // Takes key out when record holds it. Returns true when it was there; the big block is then
  // a new one.
  bool Erase(std::string_view key, std::uint32_t record);
  // Folds the recent keys into a new big block, leaving out the keys of the records drop
  // picks (a record holds at most one key).
  void Fold(const std::function<bool(std::uint32_t record)>& drop = {});

  const std::shared_ptr<const KeyBlock>& Base() const { return base_; }
  const KeyBlock& Recent() const { return recent_; }
  // Every key with its record in key order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    ForEachInKeyOrder(*base_, recent_, visit);
  }
  // Bytes held, for the benchmarks.
  std::size_t MemoryBytes() const;

 private:
  std::shared_ptr<const KeyBlock> base_;
  KeyBlock recent_;
};

}  // namespace ionlog::table
