/*
 * Maps the meter's unit codes and ion indexes to display texts through two fixed tables. The
 * lookups return an empty view for any number outside a table instead of indexing past it.
 */
#include "device/task/names.h"

namespace ionlog::device {

// Indexed by unit code. Several codes share a text (2, 3 and 14 all give the same one), so a text
// does not identify a code.
const std::array<std::string_view, 17> UnitNames = {
    " ",                 // 0
    "pH",                // 1
    "мВ",                // 2
    "мВ",                // 3
    "pCNO\u2083",        // 4
    "мг/кг",             // 5
    "мг/кг азот",        // 6
    "мг/дм\u00B3",       // 7
    "мг/дм\u00B3 азот",  // 8
    "pX",                // 9
    "мг/кг",             // 10
    "мг/дм\u00B3",       // 11
    "моль/дм\u00B3",     // 12
    "мг/%",              // 13
    "мВ",                // 14
    "\u00B0C",           // 15
    "\u00B0T",           // 16
};

// Sub- and superscripts are spelled as escapes so that look-alike characters cannot creep in.
const std::array<std::string_view, 46> IonNames = {
    " ",                      // 0
    "H\u207A",                // 1
    "Eh",                     // 2
    "NO\u2083\u02C9",         // 3
    "NO\u2083\u02C9",         // 4
    "NO\u2083\u02C9",         // 5
    "NO\u2083\u02C9",         // 6
    "NO\u2083\u02C9",         // 7
    "NO\u2083\u02C9",         // 8
    "NO\u2083\u02C9",         // 9
    "Ag\u207A",               // 10
    "AuCl\u2084\u02C9",       // 11
    "AuCN\u00B2\u02C9",       // 12
    "Ba\u00B2\u207A",         // 13
    "Ca\u00B2\u207A",         // 14
    "Ca + Mg",                // 15
    "Cd\u00B2\u207A",         // 16
    "Cu\u00B2\u207A",         // 17
    "K\u207A",                // 18
    "Li\u207A",               // 19
    "Mg\u00B2\u207A",         // 20
    "Na\u207A",               // 21
    "Hg\u00B2\u207A",         // 22
    "Pb\u00B2\u207A",         // 23
    "Tl\u207A",               // 24
    "Zn\u00B2\u207A",         // 25
    "CN\u02C9",               // 26
    "CNS\u02C9",              // 27
    "CO3\u00B2\u02C9",        // 28: the 3 is a plain digit on the meter too
    "ClO\u2084\u02C9",        // 29
    "Cl\u02C9",               // 30
    "NO\u2083\u02C9",         // 31
    "NO\u2082\u02C9",         // 32
    "NH\u2084\u207A",         // 33
    "I\u02C9",                // 34
    "S\u00B2\u02C9",          // 35
    "F\u02C9",                // 36
    "Br\u02C9\u02C9",         // 37: doubled sign, as the meter's own table has it
    "ReO\u2084\u02C9",        // 38
    "CrO\u2084\u02C9",        // 39
    "HPO\u2084\u00B2\u02C9",  // 40
    "Fe\u00B3\u207A",         // 41
    "Co\u2076\u207A",         // 42
    "Температура",            // 43
    "Кислотность",            // 44
    "",                       // 45
};

// Checks both ends before indexing: 16 gives the last entry, while 17 or -1 give an empty view.
// The views point into string literals, so they stay valid for the whole program.
std::string_view UnitName(int code) {
  return code >= 0 && code < static_cast<int>(UnitNames.size()) ? UnitNames[code] : "";
}

// Same bounds rule over the 46 entries of IonNames. Index 45 is inside the table and already
// empty, so an empty result does not by itself mean the index was out of range.
std::string_view IonName(int index) {
  return index >= 0 && index < static_cast<int>(IonNames.size()) ? IonNames[index] : "";
}

}  // namespace ionlog::device
