// The index reader: whatever the bytes, it either refuses the file or gives a tag that the
// writer turns into a file reading back the same keys.
#include <cstdint>

#include "fuzz/fuzz_files.h"
#include "table/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ionlog::table;
  const auto path = ionlog::fuzz::ScratchFolder() / "t.mdx";
  ionlog::fuzz::WriteAll(path, data, size);
  const auto tag = ReadIndexFile(path);
  if (!tag) return 0;
  FUZZ_CHECK(tag->keyLength >= 1 && tag->keyLength <= kMaxIndexKeyLength);
  for (std::size_t i = 0; i < tag->entries.size(); ++i) {
    FUZZ_CHECK(tag->entries[i].key.size() == static_cast<std::size_t>(tag->keyLength));
    FUZZ_CHECK(tag->entries[i].record != 0);
    if (i > 0) FUZZ_CHECK(!(tag->entries[i].key < tag->entries[i - 1].key));
  }
  // The writer takes every tag the reader gives, except names it cannot store.
  if (tag->name.empty() || tag->name.size() > 10 || tag->expression.size() >= 220) return 0;
  WriteIndexFile(path, *tag);
  const auto again = ReadIndexFile(path);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->keyLength == tag->keyLength && again->distinct == tag->distinct);
  FUZZ_CHECK(again->expression == tag->expression);
  FUZZ_CHECK(again->entries == tag->entries);
  return 0;
}
