/*
 * Checks Crc16Modbus against the standard CRC-16/MODBUS check value for the digits 1 to 9, and
 * against the checksum that the poll frame carries.
 */
#include "device/protocol/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace ionlog::device {
namespace {

TEST(Crc16Modbus, CheckValueAndPollFrameBody) {
  std::string_view check = "123456789";
  std::vector<std::uint8_t> text(check.begin(), check.end());
  EXPECT_EQ(Crc16Modbus(text), 0x4B37);

  std::vector<std::uint8_t> poll_body = {0x0C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Crc16Modbus(poll_body), 0x8CA5);
}

}  // namespace
}  // namespace ionlog::device
