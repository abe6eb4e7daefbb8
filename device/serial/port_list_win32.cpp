/*
 * Lists Windows serial ports from the registry's serial-comm map. RegistryPortNames reads every
 * string value of a key and converts it from UTF-16 to UTF-8. PortListOrder keeps names of
 * COM-like length and orders them with SortPortNames. AvailablePortNames chains the two.
 */
#include "device/serial/port_list.h"

#include <windows.h>

#include "device/serial/port_list_win32.h"
#include "device/serial/port_order.h"

namespace ionlog::device {
namespace {

std::string Utf8(const wchar_t* text, int length) {
  // The first call, with no output buffer, measures the UTF-8 size; a size of 0 (empty input or a
  // failed conversion) gives an empty string.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::vector<std::string> RegistryPortNames(HKEY root, const wchar_t* subkey) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  // Read only, never created: a system without serial ports has no such key.
  if (::RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
  // Values are enumerated by index until the call reports something other than success or too-long
  // data. nameLength and dataSize are reset on each pass because the call overwrites them.
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[16384];
    DWORD nameLength = static_cast<DWORD>(std::size(valueName));
    DWORD type = 0;
    BYTE data[1024];
    DWORD dataSize = sizeof data;
    const LONG status =
        ::RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type, data, &dataSize);
    if (status == ERROR_MORE_DATA) continue;  // not a port name: far too long
    if (status != ERROR_SUCCESS) break;
    if (type != REG_SZ) continue;
    const auto* text = reinterpret_cast<const wchar_t*>(data);
    int length = static_cast<int>(dataSize / sizeof(wchar_t));
    while (length > 0 && text[length - 1] == L'\0') --length;
    if (length > 0) names.push_back(Utf8(text, length));
  }
  ::RegCloseKey(key);
  return names;
}

std::vector<std::string> SystemPortNames() {
  return RegistryPortNames(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

std::vector<std::string> PortListOrder(std::vector<std::string> names) {
  // For example, "COM1" (4 characters) is kept, while "COM100" (6) and "C1" (2) are removed.
  std::erase_if(names, [](const std::string& name) { return name.size() < 3 || name.size() > 5; });
  SortPortNames(names);
  return names;
}

std::vector<std::string> AvailablePortNames() {
  return PortListOrder(SystemPortNames());
}

}  // namespace ionlog::device
