#pragma once

#include "device/protocol/reply_frame.h"

namespace ionlog::test {

// Completes a reply as a meter would: start byte 0x40 and the outer checksum, high byte first.
device::ResultReply SealResultReply(device::ResultReply reply);
device::DeviceInfoReply SealDeviceInfoReply(device::DeviceInfoReply reply);
// A notebook record: the inner checksum over bytes 5..24 (low byte first), then sealed as above.
device::ResultReply SealNotebookRecord(device::ResultReply record);

}  // namespace ionlog::test
