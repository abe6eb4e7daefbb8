#pragma once

#include <string>
#include <vector>

namespace ionlog::device {

// The order of the port list: shorter names first, names of equal length alphabetically (byte
// order), so COM2 comes before COM10. Unlike the original list there is no 3-to-5-character
// filter: Linux names such as ttyUSB0 are longer and would all be hidden.
bool PortNameLess(const std::string& a, const std::string& b);

// Sorts names by PortNameLess and drops duplicates.
void SortPortNames(std::vector<std::string>& names);

}  // namespace ionlog::device
