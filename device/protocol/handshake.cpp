/*
 * Implements the meter's readiness handshake, purge-then-send of a frame, and the repeated stop
 * sequence, all through the context's link and clock.
 */
#include "device/protocol/handshake.h"

#include "device/protocol/command_codes.h"
#include "device/protocol/link_timing.h"

namespace ionlog::device {

bool WaitForSync(LinkContext& ctx) {
  ByteLink& link = ctx.Link();
  // Purged only once, so bytes arriving between attempts are still read.
  link.Purge();
  for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
    if (link.ReceiveByte(kFirstSynTimeoutMs) != kSyn) {
      // A line that is gone will not bring a SYN: no use waiting out the other attempts.
      if (link.Lost()) return false;
      continue;
    }
    int count = 0;
    std::uint8_t last = 0;
    for (;;) {
      ++count;
      // Checked before each counted read, so a pending termination ends even a SYN-rich wait.
      if (ctx.TerminationRequested() && ctx.Command() != cmdStop) return false;
      if (count >= kSyncCountLimit) break;
      last = link.ReceiveByte(kSyncReadTimeoutMs);
      if (last == kSyn) break;
    }
    // A SYN on the 11th read gives count 11 and succeeds; one on the 5th gives 5, and the next
    // attempt begins.
    if (last == kSyn && count > kSyncMinCount) return true;
  }
  return false;
}

void SendFrame(LinkContext& ctx, const CommandFrame& frame) {
  ctx.Link().Purge();
  ctx.Link().SendBlock(frame);
}

void SendStopFrames(LinkContext& ctx, const CommandFrame& stop_frame) {
  for (int i = 0; i < kStopFrameRepeats; ++i) {
    // A failed handshake skips the frame but still takes the pause.
    if (WaitForSync(ctx)) SendFrame(ctx, stop_frame);
    ctx.Time().SleepMs(kStopFramePauseMs);
  }
}

}  // namespace ionlog::device
