#pragma once

#include <cstddef>

#include "device/protocol/link_context.h"
#include "device/protocol/reply_frame.h"

namespace ionlog::device {

// The two reply buffers shared by the tasks.
struct ReplyBuffers {
  ResultReply result{};
  DeviceInfoReply device_info{};
};

// Waits for the reply start byte (29 reads of 20 ms, a termination request checked before each;
// other bytes are discarded), then reads the body of the context's command within 250 ms in
// total: 30 bytes into result[1..30] for cmdPoll, 64 bytes into device_info[1..64] for
// cmdReadDeviceInfo and the settings commands; byte 0 of that buffer receives the 0x40.
// Returns the body bytes read: 0 without a start byte, on termination, or for any other command.
std::size_t ReceiveReply(LinkContext& ctx, ReplyBuffers& buffers);

// The time limit for one notebook record: 31 x MsPerByte() rounded half to even, + 400 ms
// (426 ms at 9600 bit/s).
int NotebookRecordTimeoutMs();

// Reads one notebook record, start byte included, within NotebookRecordTimeoutMs(); returns the
// bytes received (0..31).
std::size_t ReceiveNotebookRecord(LinkContext& ctx, ResultReply& record);

// Acknowledges a notebook record.
void SendAck(LinkContext& ctx);

// After the cmdClearNotebook frame: pauses 2000 ms, then waits 2000 ms for one byte; true when
// it is ACK.
bool ReceiveClearAck(LinkContext& ctx);

}  // namespace ionlog::device
