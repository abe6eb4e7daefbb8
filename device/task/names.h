#pragma once

#include <array>
#include <string_view>

namespace ionlog::device {

// Unit code of a reply to the unit's text (UTF-8, byte for byte what the table stores).
extern const std::array<std::string_view, 17> UnitNames;
// Ion index of a reply to the ion's text. The anion charge sign is U+02C9, not a minus.
extern const std::array<std::string_view, 46> IonNames;

// Table lookups that give an empty text for an index beyond the table.
std::string_view UnitName(int code);
std::string_view IonName(int index);

}  // namespace ionlog::device
