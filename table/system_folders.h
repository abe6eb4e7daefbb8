#pragma once

#include <filesystem>

namespace ionlog::table {

// The folder that holds the running program's executable; empty when the system cannot tell.
std::filesystem::path ExecutableFolder();

// The user's documents folder, where new tables go when the program's folder is not writable.
std::filesystem::path DocumentsFolder();

// The folder exists and this user may create files in it.
bool IsWritableFolder(const std::filesystem::path& folder);

// The folder is, or lies under, one the system's packages own, where a program's own files
// belong and no user data should be made even when the user could write there (root):
// /usr, /opt, /bin, /sbin, /lib*, /etc, /var; on Windows the Program Files folders and the
// Windows folder.
bool IsSystemLocation(const std::filesystem::path& folder);

}  // namespace ionlog::table
