// Whole reply frames as the meter puts them on the wire, written out byte by byte. Their
// checksums were worked out apart from this program, so a fault in its own checksum code
// cannot hide behind frames it sealed itself.
#include <gtest/gtest.h>

#include <vector>

#include "device/protocol/command_codes.h"
#include "device/protocol/reply_reader.h"
#include "device/task/result_decoding.h"
#include "tests/support/fake_link_context.h"

namespace ionlog::device {
namespace {

using test::FakeLinkContext;

// Device 3, notebook entry 17, mode 45, ion 18, channel 2, unit 2, value -123.5,
// 21.75 degrees, 09:41:05 on 28.02.24; inner checksum 0x47EB, outer 0xA525.
const std::vector<std::uint8_t> kResult = {
    0x40, 0x01, 0x1E, 0x03, 0x00, 0x11, 0x00, 0x2D, 0x12, 0x02, 0x02, 0x00, 0x00, 0xF7, 0xC2, 0x00,
    0x00, 0xAE, 0x41, 0x09, 0x29, 0x05, 0x1C, 0x02, 0x18, 0xEB, 0x47, 0x00, 0xA5, 0x25, 0x00};

// Serial number 1207, channel 3, unit 2, mode position 1 of 3 (modes 1, 45, 2), ion 18 for
// mode 45; outer checksum 0xAE5F.
std::vector<std::uint8_t> DeviceInfoFrame() {
  std::vector<std::uint8_t> frame(65, 0x00);
  const std::vector<std::uint8_t> head = {0x40, 0x01, 0x3E, 0xB7, 0x04, 0x03,
                                          0x02, 0x01, 0x03, 0x01, 0x2D, 0x02};
  std::copy(head.begin(), head.end(), frame.begin());
  frame[57] = 0x12;
  frame[62] = 0xAE;
  frame[63] = 0x5F;
  return frame;
}

TEST(WireFrames, AResultReplyIsAcceptedAndEveryCoveredByteIsGuarded) {
  FakeLinkContext ctx(cmdPoll);
  ctx.link.ScheduleAt(10, kResult);
  ReplyBuffers buffers;
  ASSERT_EQ(ReceiveReply(ctx, buffers), kResultBodyLength);
  EXPECT_TRUE(AcceptResultReply(buffers.result, kResultBodyLength));
  EXPECT_TRUE(AcceptNotebookRecord(buffers.result, 31));
  EXPECT_TRUE(NotebookInnerChecksumOk(buffers.result));

  const ResultReply good = buffers.result;
  for (std::size_t i = 1; i < good.size(); ++i) {
    ResultReply bent = good;
    bent[i] ^= 0x10;
    // Bytes 27 and 30 lie outside the checksum.
    const bool guarded = i != 27 && i != 30;
    EXPECT_EQ(AcceptResultReply(bent, kResultBodyLength), !guarded) << "byte " << i;
    if (i >= 5 && i <= 26) {
      EXPECT_FALSE(NotebookInnerChecksumOk(bent)) << "byte " << i;
    }
  }

  const ResultRow row = DecodeResult(good, 1, DateTime{}, LocaleFormat{",", ":"});
  EXPECT_EQ(row.ndev, 3);
  EXPECT_EQ(row.nnote, 17);
  EXPECT_EQ(row.mode, 45);
  EXPECT_EQ(row.chan, 2);
  EXPECT_EQ(row.unit, "мВ");
  EXPECT_EQ(row.ion, "K\u207A");
  EXPECT_EQ(row.time, "09:41:05");
  EXPECT_EQ(row.date, "28.02.24");
}

TEST(WireFrames, ADeviceInformationReplyIsAcceptedAndItsChecksumGuardsIt) {
  const std::vector<std::uint8_t> frame = DeviceInfoFrame();
  FakeLinkContext ctx(cmdReadDeviceInfo);
  ctx.link.ScheduleAt(10, frame);
  ReplyBuffers buffers;
  ASSERT_EQ(ReceiveReply(ctx, buffers), kDeviceInfoBodyLength);
  EXPECT_TRUE(AcceptDeviceInfoReply(buffers.device_info, kDeviceInfoBodyLength));
  for (std::size_t i : {3u, 8u, 57u, 60u, 62u, 63u}) {
    DeviceInfoReply bent = buffers.device_info;
    bent[i] ^= 0x01;
    EXPECT_FALSE(AcceptDeviceInfoReply(bent, kDeviceInfoBodyLength)) << "byte " << i;
  }
}

}  // namespace
}  // namespace ionlog::device
