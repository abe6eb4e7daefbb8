#pragma once

#include "device/protocol/command_frame.h"
#include "device/protocol/link_context.h"

namespace ionlog::device {

// The readiness handshake: purges the link once, then makes up to 3 attempts. An attempt waits
// 900 ms for a SYN, then counts 20 ms reads (at most 89) until the next SYN; it succeeds when
// that SYN came on the 11th read or later. Before each counted read a termination request ends
// the handshake with false, unless the context's command is cmdStop. Other bytes are discarded.
bool WaitForSync(LinkContext& ctx);

// Purges the link, then sends the 19 bytes of frame.
void SendFrame(LinkContext& ctx, const CommandFrame& frame);

// The closing sequence of a polling task, twice: handshake, the stop frame only if the handshake
// succeeded, a 100 ms pause. The context's command must already be cmdStop, so that a pending
// termination request does not cut the handshake short.
void SendStopFrames(LinkContext& ctx, const CommandFrame& stop_frame);

}  // namespace ionlog::device
