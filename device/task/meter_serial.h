#pragma once

#include <optional>
#include <string>

#include "device/protocol/link_context.h"
#include "device/protocol/reply_reader.h"

namespace ionlog::device {

// Asks the meter for its serial number inside another task's cycle, right after that task's
// handshake succeeded: sends the cmdReadDeviceInfo frame once and reads its 65-byte reply as
// the mode dialog's task does. Returns the serial number, or nullopt when no accepted reply
// came (a meter that does not know the command stays silent). Shows nothing.
std::optional<std::string> AskMeterSerial(LinkContext& ctx, ReplyBuffers& replies);

}  // namespace ionlog::device
