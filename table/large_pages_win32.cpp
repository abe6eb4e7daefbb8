#include "table/large_pages.h"

namespace ionlog::table {

// Large pages on Windows need a privilege a lab account does not have; the hint is dropped.
void PreferLargePages(void*, std::size_t) {}

}  // namespace ionlog::table
