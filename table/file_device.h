#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace ionlog::table {

// Random access to the bytes of one open file. The table file layer works only through this,
// so tests can hand it a device that runs out of space.
class FileDevice {
 public:
  virtual ~FileDevice() = default;

  // Reads up to size bytes at offset; returns the number read (fewer at the end of the file).
  virtual std::size_t ReadAt(std::uint64_t offset, char* data, std::size_t size) = 0;
  // Writes all size bytes at offset; false when not every byte could be written.
  virtual bool WriteAt(std::uint64_t offset, const char* data, std::size_t size) = 0;
  virtual std::uint64_t Size() = 0;
  virtual bool Truncate(std::uint64_t size) = 0;
  // Pushes written data to the disk.
  virtual bool Sync() = 0;
};

enum class OpenMode {
  kExclusive,  // read and write; no other program may open the file at the same time
  kShared,     // read only; fails while another program holds the file exclusively
};

// Opens an existing file; nullptr when it cannot be opened in that mode (errno tells why).
std::unique_ptr<FileDevice> OpenFileDevice(const std::filesystem::path& path, OpenMode mode);

// Opens an existing file for reading without taking a lock, to look at a file before the
// table that may hold it is closed; nullptr when it cannot be read.
std::unique_ptr<FileDevice> OpenFileForInspection(const std::filesystem::path& path);

// Where a file that replaces path through a rename must go: the final target of a symbolic
// link, so that the link stays and its target gets the new contents; path itself otherwise.
std::filesystem::path ReplacementTarget(const std::filesystem::path& path);

// Gives to the permission bits of from, and its owner and group where the system allows it;
// false when the permission bits could not be given.
bool CopyModeAndOwner(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates or replaces a file, open exclusively for reading and writing; nullptr on failure.
std::unique_ptr<FileDevice> CreateFileDevice(const std::filesystem::path& path);

// Makes a rename or a new file inside folder survive a power cut, where the system needs to be
// asked.
void SyncFolder(const std::filesystem::path& folder);

// What replacing a file (table/replace_file.h) needs of the system.
// Whether the file at target may be replaced: nothing there (exists false), or a file this
// user may write. errno tells why not.
bool MayReplace(const std::filesystem::path& target, bool& exists);
// Creates a file that must not exist yet (errno EEXIST when one does), held exclusively.
std::unique_ptr<FileDevice> CreateNewFileDevice(const std::filesystem::path& path);
// Renames from over to; durable: the new name is on the disk when it returns.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, bool durable);
unsigned long CurrentProcessId();

}  // namespace ionlog::table
