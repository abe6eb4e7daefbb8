/*
 * Keeps a table's acknowledged-row mark in a file of two 512-byte slots. EncodeSlot and DecodeSlot
 * turn a generation and an optional key into a checksummed slot and back. NewestSlot reads both
 * slots and picks the intact one with the higher generation, or reports the file as damaged. Open
 * adopts the newest slot of an existing file, or writes the initial value. Store then writes
 * generation+1 into the slot that the generation's parity selects, so a write never lands on the
 * slot that holds the current value.
 */
#include "broker/publish_mark.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ionlog::broker {
namespace {

// Slot layout: "IMK1", generation (8 bytes, little endian), has-key flag (1), key length (2),
// key bytes, zero padding, CRC-32 of the bytes before it in the last 4 bytes.
constexpr char kMagic[4] = {'I', 'M', 'K', '1'};
// The key follows the 4-byte magic, the 8-byte generation, the 1-byte flag and the 2-byte length:
// 4+8+1+2 = 15.
constexpr std::size_t kKeyAt = 15;
// With 512-byte slots the checksum sits at bytes 508..511 and covers bytes 0..507.
constexpr std::size_t kCrcAt = PublishMark::kSlotSize - 4;

struct Slot {
  std::uint64_t generation = 0;
  PublishMark::Value value;
  // This is false when the generation is 0, is above kMaxGeneration, or has the wrong parity for
  // the offset it was read from; NewestSlot then calls the whole file damaged.
  bool possible = true;  // a generation this program writes, in the slot it writes it to
};

// Writes the low bytes of value, least significant first; 0x0102 in 2 bytes gives 0x02 then 0x01.
void PutLe(char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetLe(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

std::optional<Slot> DecodeSlot(const char* bytes, std::uint64_t at) {
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (GetLe(bytes + kCrcAt, 4) != Crc32(bytes, kCrcAt)) return std::nullopt;
  Slot slot;
  slot.generation = GetLe(bytes + 4, 8);
  // Odd generations belong at offset 512 and even ones at 0: generation 3 read at 512 is possible,
  // generation 4 read at 512 is not.
  slot.possible = slot.generation >= 1 && slot.generation <= PublishMark::kMaxGeneration &&
                  (slot.generation % 2) * PublishMark::kSlotSize == at;
  const bool hasKey = bytes[12] != 0;
  const std::size_t length = GetLe(bytes + 13, 2);
  // EncodeSlot never makes a length beyond kMaxKey, so such a slot counts as not intact even when
  // its CRC matches.
  if (length > PublishMark::kMaxKey) return std::nullopt;
  // With the flag clear the key stays nullopt whatever the length says; with the flag set, length
  // 0 gives an empty string.
  if (hasKey) slot.value.key = std::string(bytes + kKeyAt, length);
  return slot;
}

std::array<char, PublishMark::kSlotSize> EncodeSlot(std::uint64_t generation,
                                                    const PublishMark::Value& value) {
  // The array is value-initialised, so the padding after the key is zero and every byte under the
  // CRC is fixed.
  std::array<char, PublishMark::kSlotSize> bytes{};
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  PutLe(bytes.data() + 4, generation, 8);
  bytes[12] = value.key ? 1 : 0;
  const std::size_t length = value.key ? value.key->size() : 0;
  PutLe(bytes.data() + 13, length, 2);
  // Store refuses keys longer than kMaxKey before it calls this, which keeps the key clear of the
  // checksum at 508.
  if (value.key) std::memcpy(bytes.data() + kKeyAt, value.key->data(), length);
  PutLe(bytes.data() + kCrcAt, Crc32(bytes.data(), kCrcAt), 4);
  return bytes;
}

// The newer intact slot of the file; nullopt when none is, or when the file is damaged
// (reason tells how).
std::optional<Slot> NewestSlot(table::FileDevice& file, std::string* reason = nullptr) {
  std::optional<Slot> best;
  std::string why;
  const std::uint64_t size = file.Size();
  bool zeroes = true;
  // A short read skips that slot; the size check after the loop then reports the file.
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{PublishMark::kSlotSize}}) {
    std::array<char, PublishMark::kSlotSize> bytes{};
    if (file.ReadAt(at, bytes.data(), bytes.size()) != bytes.size()) continue;
    // zeroes stays true only when every slot that was read in full is all zero bytes, which tells
    // a never-written file from a spoiled one.
    for (const char b : bytes) zeroes = zeroes && b == 0;
    const auto slot = DecodeSlot(bytes.data(), at);
    // One impossible slot condemns the whole file, even when the other slot is intact.
    if (slot && !slot->possible) {
      why = "a slot holds generation " + std::to_string(slot->generation) +
            ", which no write of this program makes";
      best.reset();
      break;
    }
    if (slot && (!best || slot->generation > best->generation)) best = slot;
  }
  // The size is checked after the slots, so a file shorter than 1024 bytes is damaged even when
  // its first slot decodes.
  if (why.empty() && size < 2 * PublishMark::kSlotSize) {
    why = "it is " + std::to_string(size) + " bytes long, not " +
          std::to_string(2 * PublishMark::kSlotSize);
    best.reset();
  } else if (why.empty() && !best) {
    why = zeroes ? "it holds only zeroes" : "neither of its slots is intact";
  }
  if (reason != nullptr) *reason = why;
  return best;
}

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
  // Callers clear errno before the call that failed; if that call left it at 0, EIO is reported so
  // the error still carries a code.
  const int error = errno != 0 ? errno : EIO;
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

// Table-driven CRC-32: a static local's initializer builds the 256-entry table once, on first use.
// After that each byte costs one lookup and a shift; the register starts at all ones and is
// inverted at the end.
std::uint32_t Crc32(const void* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// For example, "data/t1.tbl" gives "data/t1.mark".
std::filesystem::path PublishMark::PathFor(const std::filesystem::path& table) {
  std::filesystem::path path = table;
  path.replace_extension(".mark");
  return path;
}

// A missing file, one that cannot be opened and a damaged one all give nullopt alike; Inspect
// tells them apart.
std::optional<PublishMark::Value> PublishMark::Read(const std::filesystem::path& table) {
  const auto file = table::OpenFileForInspection(PathFor(table));
  if (!file) return std::nullopt;
  const auto slot = NewestSlot(*file);
  if (!slot) return std::nullopt;
  return slot->value;
}

PublishMark::Inspection PublishMark::Inspect(const std::filesystem::path& table) {
  Inspection inspection;
  std::error_code ec;
  const std::filesystem::path path = PathFor(table);
  // An error from exists() counts as a missing file.
  if (!std::filesystem::exists(path, ec)) return inspection;
  const auto file = table::OpenFileForInspection(path);
  if (!file) {
    inspection.state = Inspection::State::kDamaged;
    inspection.reason = "it cannot be read";
    return inspection;
  }
  std::string reason;
  const auto slot = NewestSlot(*file, &reason);
  if (!slot) {
    inspection.state = Inspection::State::kDamaged;
    inspection.reason = reason;
    return inspection;
  }
  inspection.state = Inspection::State::kIntact;
  inspection.value = slot->value;
  return inspection;
}

std::unique_ptr<PublishMark> PublishMark::Open(const std::filesystem::path& table,
                                               const Value& initial) {
  if (initial.key && initial.key->size() > kMaxKey) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "key too long for the mark file");
  }
  std::unique_ptr<PublishMark> mark(new PublishMark());
  mark->path_ = PathFor(table);
  std::error_code ec;
  if (std::filesystem::exists(mark->path_, ec)) {
    errno = 0;
    mark->file_ = table::OpenFileDevice(mark->path_, table::OpenMode::kExclusive);
    if (!mark->file_) Fail("cannot open the mark file", mark->path_);
    // An intact file keeps its own value and generation; initial is ignored and nothing is
    // written.
    if (const auto slot = NewestSlot(*mark->file_)) {
      mark->value_ = slot->value;
      mark->generation_ = slot->generation;
      return mark;
    }
    // Damaged: both slots are written, so that nothing of the old file is read again.
    mark->Store(initial);
  } else {
    errno = 0;
    mark->file_ = table::CreateFileDevice(mark->path_);
    if (!mark->file_) Fail("cannot create the mark file", mark->path_);
    // The new name must survive a power cut as well as the mark in it.
    table::SyncFolder(mark->path_.parent_path());
  }
  // On the damaged path this is the second Store. generation_ starts at 0, so the first call
  // writes generation 1 at offset 512 and this one writes generation 2 at offset 0. A new file
  // gets only generation 1, at 512.
  mark->Store(initial);
  return mark;
}

void PublishMark::Store(const Value& value) {
  if (value.key && value.key->size() > kMaxKey) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "key too long for the mark file");
  }
  // The current value sits in the slot of generation_'s parity, so generation_+1 targets the
  // other, older slot: with 6 current at offset 0, the next write is 7 at 512.
  const std::uint64_t generation = generation_ + 1;
  const auto bytes = EncodeSlot(generation, value);
  const std::uint64_t at = (generation % 2) * kSlotSize;
  errno = 0;
  if (!file_->WriteAt(at, bytes.data(), bytes.size())) Fail("cannot write the mark file", path_);
  bytesWritten_ += bytes.size();
  if (!file_->Sync()) Fail("cannot sync the mark file", path_);
  // Generation and value move on only after the sync, so after a throw the object still names the
  // slot on disk, and a retry writes to the same target slot.
  generation_ = generation;
  value_ = value;
}

}  // namespace ionlog::broker
