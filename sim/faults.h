#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ionlog::sim {

// A count of kAlways makes a counted fault permanent.
inline constexpr int kAlways = -1;

// Misbehaviour the simulated meter can be told to show. Counted faults apply to the next N
// occasions and then wear off (kAlways: every occasion; 0: off).
struct Faults {
  bool no_syn = false;              // never signals readiness
  bool syn_back_to_back = false;    // SYN bytes 10 ms apart, which the PC must refuse
  bool line_noise = false;          // random bytes (never 0x06, 0x16 or 0x40) between SYNs
  int bad_outer_checksum = 0;       // reply frames and notebook records with a wrong outer CRC
  int short_reply = 0;              // reply frames and notebook records missing their last byte
  int clear_without_ack = 0;        // clears that erase the notebook but send no ACK
  std::set<int> bad_inner_entries;  // notebook entry numbers sent with a wrong inner CRC

  bool operator==(const Faults&) const = default;
};

// Applies one command-line fault option to faults: "no-syn", "fast-syn", "noise",
// "bad-outer[=N]", "short-reply[=N]", "no-clear-ack[=N]" (N: how many times; without it,
// always) or "bad-inner=E[,E...]" (notebook entry numbers). Returns an error text, empty on
// success.
std::string ApplyFaultOption(std::string_view option, Faults& faults);

}  // namespace ionlog::sim
