#pragma once

namespace ionlog::device {

// Time limits of the meter protocol, in milliseconds.
inline constexpr int kFirstSynTimeoutMs = 900;
inline constexpr int kSyncReadTimeoutMs = 20;
// Handshake reads are counted; the count stops at 90 (89 reads), and the second SYN is
// accepted only when the count is above 10 (the 11th read or later).
inline constexpr int kSyncCountLimit = 90;
inline constexpr int kSyncMinCount = 10;
inline constexpr int kSyncAttempts = 3;
// How long a handshake takes to fail on a silent line. One that fails sooner (a line that fails
// at once, bytes that are not SYN) is not tried again before this time has passed.
inline constexpr int kSyncFailureMs = kSyncAttempts * kFirstSynTimeoutMs;
inline constexpr int kReplyStartReads = 29;
inline constexpr int kReplyStartReadTimeoutMs = 20;
inline constexpr int kReplyBodyTimeoutMs = 250;
inline constexpr int kNotebookReconfigurePauseMs = 100;
inline constexpr int kNotebookRecordExtraMs = 400;
inline constexpr int kClearAckPauseMs = 2000;
inline constexpr int kClearAckTimeoutMs = 2000;
inline constexpr int kStopFramePauseMs = 100;
inline constexpr int kStopFrameRepeats = 2;

}  // namespace ionlog::device
