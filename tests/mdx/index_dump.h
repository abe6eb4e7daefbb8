#pragma once

// Runs index_dump (Debian's libdbd-xbase-perl), a reader of the multiple-index layout written
// independently of ours, on tag "ID" of an index file.

#include <filesystem>
#include <vector>

#include "table/index_file.h"

namespace ionlog::table {

bool IndexDumpAvailable();

// The entries index_dump lists, in its order; throws std::runtime_error when it fails.
std::vector<IndexKeyEntry> IndexDump(const std::filesystem::path& mdx);

}  // namespace ionlog::table
