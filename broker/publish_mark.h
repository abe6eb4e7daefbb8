#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "table/file_device.h"

namespace ionlog::broker {

// How far the broker has acknowledged one table's rows, kept in a small file of its own beside
// the table (never in the table's own files). The mark is the key of the last row of an
// unbroken run of acknowledged rows; no key means "before the first row".
//
// The file holds two 512-byte slots written in turn, each with a generation number and a
// checksum: a write torn by a crash or a full disk spoils only the slot being written, and the
// other still holds the mark before it. Each write is synced before Store returns.
class PublishMark {
 public:
  struct Value {
    std::optional<std::string> key;  // nullopt: nothing acknowledged yet
    bool operator==(const Value&) const = default;
  };

  // The mark file of a table: its name with ".mark" in place of the extension.
  static std::filesystem::path PathFor(const std::filesystem::path& table);
  // The longest key a slot holds.
  static constexpr std::size_t kMaxKey = 480;
  static constexpr std::size_t kSlotSize = 512;

  // Reads the mark of a table without keeping the file; nullopt when there is no file or no
  // slot is intact.
  static std::optional<Value> Read(const std::filesystem::path& table);

  // What a table's mark file says: nothing (no file), a mark, or that it is damaged and why
  // (too short, no intact slot, a generation no write of this program makes). A damaged mark
  // can hide rows not yet acknowledged, so its table is published from its first row.
  struct Inspection {
    enum class State { kMissing, kIntact, kDamaged } state = State::kMissing;
    Value value;         // kIntact
    std::string reason;  // kDamaged
  };
  static Inspection Inspect(const std::filesystem::path& table);
  // Generations count the writes of one file, one slot after the other (odd ones in the second
  // slot): beyond this, or in the wrong slot, a slot was made by something else.
  static constexpr std::uint64_t kMaxGeneration = std::uint64_t{1} << 62;

  // Opens (creates) the table's mark file; a new or damaged file starts with value (both slots
  // written anew). Throws
  // std::system_error when the file cannot be opened or written.
  static std::unique_ptr<PublishMark> Open(const std::filesystem::path& table, const Value& initial);

  // Writes value into the older slot and syncs it. Throws std::system_error; the file then
  // still holds the previous value.
  void Store(const Value& value);
  const Value& Current() const { return value_; }
  // Bytes handed to the system by Store since the file was opened.
  std::uint64_t BytesWritten() const { return bytesWritten_; }

 private:
  PublishMark() = default;

  std::filesystem::path path_;
  std::unique_ptr<table::FileDevice> file_;
  Value value_;
  std::uint64_t generation_ = 0;
  std::uint64_t bytesWritten_ = 0;
};

// CRC-32 (IEEE 802.3, as zlib and PNG use) of bytes.
std::uint32_t Crc32(const void* data, std::size_t size);

}  // namespace ionlog::broker
