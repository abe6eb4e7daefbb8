#pragma once

#include <filesystem>

namespace ionlog::table {

// The folder that holds the running program's executable; empty when the system cannot tell.
std::filesystem::path ExecutableFolder();

// The user's documents folder, where new tables go when the program's folder is not writable.
std::filesystem::path DocumentsFolder();

// The folder exists and this user may create files in it.
bool IsWritableFolder(const std::filesystem::path& folder);

}  // namespace ionlog::table
