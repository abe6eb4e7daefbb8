/*
 * Orders port names shorter first, names of equal length by byte order, and removes duplicates.
 */
#include "device/serial/port_order.h"

#include <algorithm>

namespace ionlog::device {

bool PortNameLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void SortPortNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), PortNameLess);
  // The sort makes equal names adjacent, so std::unique removes every duplicate.
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace ionlog::device
