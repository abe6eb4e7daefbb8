/*
 * Helpers shared by the fuzz targets: a per-process scratch folder that each call empties,
 * whole-file read and write, and a Fail that reports a broken property and aborts.
 */
#include "fuzz/fuzz_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ionlog::fuzz {

const std::filesystem::path& ScratchFolder() {
  // The folder is made once per process. Memory-backed /dev/shm is used when present, and the name
  // carries the process id so parallel fuzz processes do not share it.
  static const std::filesystem::path folder = [] {
    std::error_code error;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    auto path = base / ("ionlog-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path, error);
    // Left behind on a crash only; a normal end removes it.
    static const struct Remover {
      std::filesystem::path p;
      ~Remover() {
        std::error_code e;
        std::filesystem::remove_all(p, e);
      }
    } remover{path};
    return path;
  }();
  std::error_code error;
  // Each call starts from an empty folder, so one input never sees another input's files. Errors
  // are ignored.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
  return folder;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  // Aborting makes the fuzzer record the input as a crash.
  std::abort();
}

}  // namespace ionlog::fuzz
