/*
 * Makes TempDir's folder on Windows. The name joins the process id, the tick count and a
 * per-process counter. CreateDirectoryW fails when the name already exists, so one call both tests
 * the name and claims it.
 */
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ionlog::test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / (L"ionlog-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name clash leads to another attempt, up to 100 in all. Any other error throws at
    // once.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing. A folder that cannot be removed
  // stays behind.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace ionlog::test
