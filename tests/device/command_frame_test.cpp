/*
 * Pins the 19-byte command frame that BuildFrame writes, and the BaudCode speed table. Frames
 * start 0x21 0x0C, carry the command at byte 2 and its parameter at byte 3, and end with 0x1B, a
 * two-byte checksum and 0x7C.
 */
#include "device/protocol/command_frame.h"

#include <gtest/gtest.h>

#include "device/protocol/command_codes.h"

namespace ionlog::device {
namespace {

TEST(CommandFrame, PollFrameOnTheWire) {
  CommandFrame frame{};
  BuildFrame(frame, cmdPoll);
  // The checksum is Crc16Modbus over bytes 1..14, which is 0x8CA5 for this body, stored low byte
  // first as 0xA5 0x8C.
  CommandFrame expected = {0x21, 0x0C, 0x01, 0, 0, 0,    0,    0,    0,   0,
                           0,    0,    0,    0, 0, 0x1B, 0xA5, 0x8C, 0x7C};
  EXPECT_EQ(frame, expected);
}

struct FrameEnding {
  int command;
  std::uint8_t parameter;
  std::array<std::uint8_t, 4> ending;  // bytes 15..18
};

class FrameEndingTest : public ::testing::TestWithParam<FrameEnding> {};

TEST_P(FrameEndingTest, MatchesWorkedExample) {
  const FrameEnding& c = GetParam();
  CommandFrame frame{};
  BuildFrame(frame, c.command, c.parameter);
  EXPECT_EQ(frame[2], c.command);
  EXPECT_EQ(frame[3], c.parameter);
  EXPECT_EQ((std::array<std::uint8_t, 4>{frame[15], frame[16], frame[17], frame[18]}), c.ending);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FrameEndingTest,
    ::testing::Values(FrameEnding{cmdPoll, 0, {0x1B, 0xA5, 0x8C, 0x7C}},
                      FrameEnding{cmdReadDeviceInfo, 0, {0x1B, 0xA0, 0x4F, 0x7C}},
                      FrameEnding{cmdReadNotebook, BaudCode(9600), {0x1B, 0xAE, 0xCB, 0x7C}},
                      FrameEnding{cmdStop, 0, {0x1B, 0x9C, 0x5E, 0x7C}},
                      FrameEnding{cmdClearNotebook, 0, {0x1B, 0x95, 0x98, 0x7C}},
                      FrameEnding{cmdSetMode, 2, {0x1B, 0x5B, 0x09, 0x7C}}));

// Poll takes no parameter, so 7 is dropped and byte 3 stays 0.
TEST(CommandFrame, ParameterOnlyForCommandsThatCarryOne) {
  CommandFrame frame{};
  BuildFrame(frame, cmdPoll, 7);
  EXPECT_EQ(frame[3], 0);

  // The poll frame rebuilt as the stop frame at the end of polling equals a fresh stop frame.
  CommandFrame fresh_stop{};
  BuildFrame(fresh_stop, cmdStop);
  // Rebuilding in place leaves nothing of the poll frame behind.
  BuildFrame(frame, cmdStop);
  EXPECT_EQ(frame, fresh_stop);
}

TEST(BaudCode, SpeedTable) {
  // Only these four speeds have their own codes; any other speed, zero or negative included, maps
  // to code 0, the same as 9600.
  const std::pair<int, int> cases[] = {{9600, 0},  {19200, 1},  {125000, 2}, {250000, 3},
                                       {38400, 0}, {115200, 0}, {0, 0},      {-9600, 0}};
  for (auto [speed, code] : cases) EXPECT_EQ(BaudCode(speed), code) << speed;
}

}  // namespace
}  // namespace ionlog::device
