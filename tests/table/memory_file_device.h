#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "table/file_device.h"

namespace ionlog::table::test {

// A file held in a string that runs out of room like a full disk: a write that would make
// the file longer than the capacity stores what fits and fails; writes inside the file
// always succeed.
class MemoryFileDevice : public FileDevice {
 public:
  MemoryFileDevice(std::shared_ptr<std::string> bytes,
                   std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max())
      : bytes_(std::move(bytes)), capacity_(capacity) {}

  std::size_t ReadAt(std::uint64_t offset, char* data, std::size_t size) override {
    if (offset >= bytes_->size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, bytes_->size() - offset);
    std::copy_n(bytes_->data() + offset, n, data);
    return n;
  }

  bool WriteAt(std::uint64_t offset, const char* data, std::size_t size) override {
    std::size_t allowed = size;
    if (offset + size > capacity_) {
      allowed = offset >= capacity_ ? 0 : static_cast<std::size_t>(capacity_ - offset);
    }
    if (offset + allowed > bytes_->size()) bytes_->resize(offset + allowed, '\0');
    std::copy_n(data, allowed, bytes_->data() + offset);
    return allowed == size;
  }

  std::uint64_t Size() override { return bytes_->size(); }

  bool Truncate(std::uint64_t size) override {
    bytes_->resize(size, '\0');
    return true;
  }

  bool Sync() override { return true; }

 private:
  std::shared_ptr<std::string> bytes_;
  std::uint64_t capacity_;
};

}  // namespace ionlog::table::test
