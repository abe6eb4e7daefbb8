#pragma once

// What every benchmark needs: a quiet table window, a work folder, the clock, plain file I/O
// for the baselines, the process's memory, and tables of rows as a real poll stores them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "table/table_commands.h"

namespace ionlog::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

class QuietWindow : public table::TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string& text) override { benchmark::DoNotOptimize(text); }
  void StoreDb(const std::string&) override {}
};

// A folder of this process's own under the temporary folder, made on first use.
inline std::filesystem::path WorkFolder(std::string_view program) {
  static const std::filesystem::path folder = [program] {
    auto path = std::filesystem::temp_directory_path() /
                (std::string(program) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// Default tables in folder, Russian tables.
inline table::TableEnvironment Environment(const std::filesystem::path& folder) {
  table::TableEnvironment environment = table::TableEnvironment::System();
  environment.executableFolder = folder;
  environment.languageDriver = "DB1251RU0";
  return environment;
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (sync) ::fsync(fd);
  ::close(fd);
}

// A line of /proc/self/status ("RssAnon:", "VmHWM:"), in KiB.
inline long StatusKiB(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Row i of a poll every 3 s from 1 January 2026, as the result decoding stores it: "мВ", a
// value like "215.4 ", a temperature like "21.60 °C", and every 50th row a note of the user's
// with Cyrillic and "&<>". N starts again after 99,999, as in a table another program made.
inline std::string PolledRecord(const table::DbfFile& file, std::uint32_t i) {
  std::string record = file.BlankRecord();
  const auto& f = file.Fields();
  table::SetFieldInteger(record, f[0], i % 99999 + 1);
  table::SetFieldInteger(record, f[1], 1234);
  table::SetFieldInteger(record, f[2], 3);
  table::SetFieldInteger(record, f[3], 1);
  table::SetFieldText(record, f[4], "мВ");
  char text[64];
  std::snprintf(text, sizeof text, "%.1f ", 200.0 + (i % 4000) / 10.0);
  table::SetFieldText(record, f[6], text);
  std::snprintf(text, sizeof text, "%.2f °C", 20.0 + (i % 300) / 100.0);
  table::SetFieldText(record, f[7], text);
  const std::uint64_t seconds = 3ull * i;
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(seconds / 3600 % 24),
                unsigned(seconds / 60 % 60), unsigned(seconds % 60));
  table::SetFieldText(record, f[8], text);
  const std::uint64_t day = seconds / 86400;
  std::snprintf(text, sizeof text, "%02u.%02u.%02u", unsigned(day % 28 + 1),
                unsigned(day / 28 % 12 + 1), unsigned(26 + day / 336) % 100);
  table::SetFieldText(record, f[9], text);
  if (i % 50 == 49) {
    table::SetFieldText(record, f[10],
                        "Проба №" + std::to_string(i) + ": pH<7 & T>20 °C, \"контроль\"");
  }
  return record;
}

// A measurement table of rows polled rows at path, written as its bytes (fast even for a
// million rows).
inline void MakePolledTable(const std::filesystem::path& path, std::uint32_t rows) {
  table::CreateMeasurementTable(path, "DB1251RU0");
  auto file = table::DbfFile::Open(path, table::OpenMode::kExclusive);
  std::string slice;
  for (std::uint32_t i = 0; i < rows; ++i) {
    slice += PolledRecord(*file, i);
    if (slice.size() >= (8u << 20) || i + 1 == rows) {
      file->AppendRecords(slice);
      slice.clear();
    }
  }
  file->Close();
}

}  // namespace ionlog::bench
