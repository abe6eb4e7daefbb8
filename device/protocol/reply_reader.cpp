/*
 * Receives meter replies over the context's link. WaitForReplyStart and ReceiveBody are the two
 * steps of ReceiveReply, which picks the buffer from the command the context holds. Notebook
 * records are read whole, under a time limit scaled to the line speed. SendAck and ReceiveClearAck
 * handle the acknowledgements around notebook records and the clear command.
 */
#include "device/protocol/reply_reader.h"

#include <cmath>
#include <span>

#include "device/protocol/command_codes.h"
#include "device/protocol/command_frame.h"
#include "device/protocol/link_timing.h"
#include "device/protocol/port_setup.h"

namespace ionlog::device {

namespace {

bool WaitForReplyStart(LinkContext& ctx) {
  // Each read that times out or yields another byte uses up one attempt. Termination is checked
  // before each read, so a stop request ends the wait within one read limit.
  for (int i = 0; i < kReplyStartReads; ++i) {
    if (ctx.TerminationRequested()) return false;
    if (ctx.Link().ReceiveByte(kReplyStartReadTimeoutMs) == kReplyStart) return true;
  }
  return false;
}

std::size_t ReceiveBody(LinkContext& ctx, std::span<std::uint8_t> frame) {
  // WaitForReplyStart consumed the start byte, so it is written back to keep the frame laid out as
  // on the wire. The returned count covers only the body.
  frame[0] = kReplyStart;
  return ctx.Link().ReceiveBlock(frame.subspan(1), kReplyBodyTimeoutMs);
}

// Rounds to the nearest integer, a half to the even neighbour, whatever the FPU mode.
int RoundHalfEven(double x) {
  double lower = std::floor(x);
  double diff = x - lower;
  auto n = static_cast<int>(lower);
  // For example, 2.5 has floor 2 and diff 0.5, and 2 is even, so the result stays 2; 3.5 has an
  // odd floor and becomes 4; 2.6 becomes 3.
  if (diff > 0.5 || (diff == 0.5 && n % 2 != 0)) ++n;
  return n;
}

}  // namespace

std::size_t ReceiveReply(LinkContext& ctx, ReplyBuffers& buffers) {
  if (!WaitForReplyStart(ctx)) return 0;
  switch (ctx.Command()) {
    case cmdPoll:
      return ReceiveBody(ctx, buffers.result);
    case cmdReadDeviceInfo:
    case cmdSetMode:
    case cmdSetUnit:
    case cmdSetChannel:
      return ReceiveBody(ctx, buffers.device_info);
    default:
      return 0;
  }
}

int NotebookRecordTimeoutMs() {
  // ResultReply{}.size() is the whole record length, start byte included, so the limit is that
  // record's transfer time at the current speed plus a fixed margin.
  return RoundHalfEven(static_cast<double>(ResultReply{}.size()) * MsPerByte()) +
         kNotebookRecordExtraMs;
}

std::size_t ReceiveNotebookRecord(LinkContext& ctx, ResultReply& record) {
  return ctx.Link().ReceiveBlock(record, NotebookRecordTimeoutMs());
}

void SendAck(LinkContext& ctx) {
  ctx.Link().SendByte(kAck);
}

bool ReceiveClearAck(LinkContext& ctx) {
  ctx.Time().SleepMs(kClearAckPauseMs);
  return ctx.Link().ReceiveByte(kClearAckTimeoutMs) == kAck;
}

}  // namespace ionlog::device
