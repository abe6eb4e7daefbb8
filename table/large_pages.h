#pragma once

#include <cstddef>

namespace ionlog::table {

// Tells the system that the buffer at data, bytes long, is big and walked end to end, so
// that it may back it with large pages: a million keys are then a few dozen page faults
// instead of tens of thousands. Only a hint; nothing changes where the system has no such
// pages or will not give them.
void PreferLargePages(void* data, std::size_t bytes);

// Reserves room for n items in a vector and asks for large pages for it, before any of it is
// touched.
template <typename Vector>
void ReserveLarge(Vector& items, std::size_t n) {
  if (n <= items.capacity()) return;
  items.reserve(n);
  PreferLargePages(items.data(), items.capacity() * sizeof(*items.data()));
}

}  // namespace ionlog::table
