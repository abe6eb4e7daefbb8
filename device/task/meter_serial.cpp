/*
 * Asks the meter for its serial number on another task's link. The frame and reply go through a
 * wrapper context that forwards the task's link, clock, termination check and status reports, but
 * gives cmdReadDeviceInfo as the command.
 */
#include "device/task/meter_serial.h"

#include "device/protocol/command_codes.h"
#include "device/protocol/command_frame.h"
#include "device/protocol/handshake.h"
#include "device/protocol/reply_frame.h"
#include "device/task/device_info_decoding.h"

namespace ionlog::device {
namespace {

// The asking task's link, clock and termination request, with the reply read as the answer to
// cmdReadDeviceInfo.
class DeviceInfoContext : public LinkContext {
 public:
  explicit DeviceInfoContext(LinkContext& task) : task_(task) {}
  ByteLink& Link() override { return task_.Link(); }
  Clock& Time() override { return task_.Time(); }
  // The only member not forwarded to the wrapped task, so SendFrame and ReceiveReply are handed a
  // context whose command is cmdReadDeviceInfo rather than the task's own.
  int Command() const override { return cmdReadDeviceInfo; }
  bool TerminationRequested() const override { return task_.TerminationRequested(); }
  void ReportStatus(const std::string& text) override { task_.ReportStatus(text); }

 private:
  LinkContext& task_;
};

}  // namespace

std::optional<std::string> AskMeterSerial(LinkContext& ctx, ReplyBuffers& replies) {
  DeviceInfoContext asking(ctx);
  CommandFrame frame{};
  BuildFrame(frame, cmdReadDeviceInfo);
  SendFrame(asking, frame);
  const std::size_t received = ReceiveReply(asking, replies);
  // Any reply that AcceptDeviceInfoReply refuses, including none at all, gives nullopt.
  if (!AcceptDeviceInfoReply(replies.device_info, received)) return std::nullopt;
  return SerialNumber(replies.device_info);
}

}  // namespace ionlog::device
