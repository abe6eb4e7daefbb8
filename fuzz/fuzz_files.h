#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ionlog::fuzz {

// A folder of this process for the files a target writes (under $TMPDIR, /dev/shm preferred:
// every input becomes a file). Emptied at each call.
const std::filesystem::path& ScratchFolder();

std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

// Stops the run with the fault shown; the input is kept by libFuzzer as a crash.
[[noreturn]] void Fail(const char* what);
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::ionlog::fuzz::Fail(#condition); \
  } while (0)

}  // namespace ionlog::fuzz
