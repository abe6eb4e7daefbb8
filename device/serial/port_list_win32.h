#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ionlog::device {

// The Windows enumeration behind SystemPortNames, on any registry key: the string values of
// root\subkey in the registry's order; empty when the key is missing.
std::vector<std::string> RegistryPortNames(HKEY root, const wchar_t* subkey);

// The names the port list shows: those of 3 to 5 characters (every COM name up to COM99),
// shorter names first, then alphabetically, no duplicates.
std::vector<std::string> PortListOrder(std::vector<std::string> names);

}  // namespace ionlog::device
