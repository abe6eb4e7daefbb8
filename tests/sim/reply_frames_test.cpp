/*
 * Checks the byte layout of frames from BuildResultFrame and BuildDeviceInfoFrame. The frames are
 * read back with the checksum and float helpers of the PC-side test line, as the PC would read
 * them.
 */
#include "sim/reply_frames.h"

#include <gtest/gtest.h>

#include "tests/sim/pc_line.h"

namespace ionlog::sim {
namespace {

using testing::Bytes;

TEST(ReplyFrames, ResultFrameLayoutAndBothChecksums) {
  NotebookEntry e{0x0102, 45, 18, 3, 7, 0.000123f, 23.5f, 24, 12, 31, 23, 59, 58};
  ResultFrame frame = BuildResultFrame(e, 0xA0B1);
  EXPECT_EQ(frame[0], 0x40);
  // Bytes 3-4 hold the 0xA0B1 argument and bytes 5-6 the entry 0x0102, both low byte first. The
  // time is placed before the date.
  EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 11),
            (Bytes{0xB1, 0xA0, 0x02, 0x01, 45, 18, 3, 7}));
  EXPECT_FLOAT_EQ(testing::FloatAt(frame, 11), 0.000123f);
  EXPECT_FLOAT_EQ(testing::FloatAt(frame, 15), 23.5f);
  EXPECT_EQ(Bytes(frame.begin() + 19, frame.begin() + 25), (Bytes{23, 59, 58, 31, 12, 24}));
  EXPECT_TRUE(testing::InnerChecksumOk(frame));
  EXPECT_TRUE(testing::OuterChecksumOk(frame));

  ResultFrame inner = frame;
  DamageInnerChecksum(inner);
  EXPECT_FALSE(testing::InnerChecksumOk(inner));
  // The outer CRC covers bytes 1 to 26, which include the inner CRC at 25-26. So this passing
  // means the outer CRC was computed over the damaged bytes.
  EXPECT_TRUE(testing::OuterChecksumOk(inner)) << "only the inner check may fail";

  ResultFrame outer = frame;
  DamageOuterChecksum(outer);
  EXPECT_TRUE(testing::InnerChecksumOk(outer));
  EXPECT_FALSE(testing::OuterChecksumOk(outer));
}

TEST(ReplyFrames, OuterChecksumIsStoredHighByteFirst) {
  ResultFrame frame = BuildResultFrame(NotebookEntry{}, 1);
  // Equal bytes would survive the swap unchanged and prove nothing.
  ASSERT_NE(frame[28], frame[29]);
  std::swap(frame[28], frame[29]);
  EXPECT_FALSE(testing::OuterChecksumOk(frame));
}

TEST(ReplyFrames, DeviceInfoWithFullModeList) {
  MeterState state = DefaultState();
  state.modes.clear();
  for (std::uint8_t code = 1; code <= 48; ++code) state.modes.push_back(code);
  state.mode_position = 47;
  DeviceInfoFrame frame = BuildDeviceInfoFrame(state);
  // Byte 7 is the position and byte 8 the count, and the 48 codes fill bytes 9 through 56.
  EXPECT_EQ(frame[7], 47);
  EXPECT_EQ(frame[8], 48);
  EXPECT_EQ(frame[9], 1);
  EXPECT_EQ(frame[56], 48);
  EXPECT_EQ(Bytes(frame.begin() + 57, frame.begin() + 61),
            Bytes(state.ions_45_48.begin(), state.ions_45_48.end()));
  EXPECT_TRUE(testing::OuterChecksumOk(frame));
}

}  // namespace
}  // namespace ionlog::sim
