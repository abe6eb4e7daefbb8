/*
 * Tests how serial port names are listed and ordered. RegistryPortNames is run against a key of
 * the test's own under the current user: it returns the data of text values, skips other types,
 * and gives nothing for a missing key. PortListOrder keeps only names of 3 to 5 characters, drops
 * repeats, and sorts by length and then alphabetically. The system's own map is also checked to
 * list COM1 in that order.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/serial/port_list.h"
#include "device/serial/port_list_win32.h"
#include "device/serial/port_order.h"

namespace ionlog::device {
namespace {

using Names = std::vector<std::string>;

// A private key, so filling it never touches the system's serial-port map.
constexpr const wchar_t* kTestKey = L"Software\\ionlog-test\\SERIALCOMM";

// A serial-port map of the test's own, filled in the order given.
class RegistryPortsTest : public testing::Test {
 protected:
  // Deleting the tree before and after each test keeps a key from an earlier run from leaking into
  // the missing-key case.
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ionlog-test"); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ionlog-test"); }

  void Fill(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, data] : values) {
      ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
  }
};

TEST_F(RegistryPortsTest, ReadsTheValuesNotTheirNames) {
  Fill({{L"\\Device\\Serial10", L"COM10"},
        {L"\\Device\\Serial2", L"COM2"},
        {L"\\Device\\Serial1", L"COM1"},
        {L"\\Device\\VCP0", L"COM4"},
        {L"\\Device\\VCP1", L"COM123"}});
  const Names names = RegistryPortNames(HKEY_CURRENT_USER, kTestKey);
  Names sorted = names;
  // Only the set of names is compared, since the order of registry values is not relied on.
  std::sort(sorted.begin(), sorted.end());  // the registry's own order is its affair
  EXPECT_EQ(sorted, (Names{"COM1", "COM10", "COM123", "COM2", "COM4"}));
  // Length first, then alphabetically; COM123 falls outside 3 to 5 characters.
  EXPECT_EQ(PortListOrder(names), (Names{"COM1", "COM2", "COM4", "COM10"}));
  // "AB" is too short and "COM100" too long; the second COM1 is dropped; LPT1 has the length of
  // COM1 and sorts after it.
  EXPECT_EQ(PortListOrder({"AB", "COM1", "LPT1", "COM1", "COM100"}), (Names{"COM1", "LPT1"}));
}

TEST_F(RegistryPortsTest, MissingKeyIsNoPortsAndIsNotCreated) {
  EXPECT_TRUE(RegistryPortNames(HKEY_CURRENT_USER, kTestKey).empty());
  HKEY key = nullptr;
  // Reading the missing key must not create it.
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(RegistryPortsTest, SkipsValuesThatAreNotText) {
  Fill({{L"\\Device\\Serial0", L"COM3"}});
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // A REG_DWORD value beside the text value is left out of the list.
  const DWORD number = 5;
  ::RegSetValueExW(key, L"odd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  ::RegCloseKey(key);
  EXPECT_EQ(RegistryPortNames(HKEY_CURRENT_USER, kTestKey), (Names{"COM3"}));
}

// The system's own map: the prefix the tests run in maps COM1 (and Wine adds its defaults).
TEST(SystemPorts, TheSystemMapIsListedInTheWindowOrder) {
  const Names system = SystemPortNames();
  const Names available = AvailablePortNames();
  EXPECT_NE(std::find(system.begin(), system.end(), "COM1"), system.end());
  EXPECT_NE(std::find(available.begin(), available.end(), "COM1"), available.end());
  // The available list is already in PortNameLess order and within the 3-to-5 length bound.
  EXPECT_TRUE(std::is_sorted(available.begin(), available.end(), PortNameLess));
  for (const std::string& name : available) {
    EXPECT_GE(name.size(), 3u);
    EXPECT_LE(name.size(), 5u);
  }
}

}  // namespace
}  // namespace ionlog::device
