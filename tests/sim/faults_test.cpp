/*
 * Checks that simulator fault options in "name" or "name=value" form set their fields in one
 * Faults value, and that malformed options are reported.
 */
#include "sim/faults.h"

#include <gtest/gtest.h>

namespace ionlog::sim {
namespace {

TEST(FaultOption, EachNameSetsItsFault) {
  Faults faults;
  // Options build on one Faults value. An empty return means success, bad-outer with no count
  // means kAlways, and bad-inner lists from two options are joined into {2, 5, 9}.
  for (const char* option : {"no-syn", "fast-syn", "noise", "bad-outer", "short-reply=3",
                             "no-clear-ack=1", "bad-inner=2,5", "bad-inner=9"}) {
    EXPECT_EQ(ApplyFaultOption(option, faults), "") << option;
  }
  Faults expected;
  expected.no_syn = true;
  expected.syn_back_to_back = true;
  expected.line_noise = true;
  expected.bad_outer_checksum = kAlways;
  expected.short_reply = 3;
  expected.clear_without_ack = 1;
  expected.bad_inner_entries = {2, 5, 9};
  EXPECT_EQ(faults, expected);
}

TEST(FaultOption, MistakesAreReported) {
  // Rejected: an unknown name, a value on a plain flag, a negative or non-numeric count, and a
  // missing or empty list entry. Also rejected are an entry out of range (70000) and a fractional
  // count.
  for (const char* option : {"no-ack", "no-syn=1", "bad-outer=-1", "bad-outer=x", "bad-inner",
                             "bad-inner=2,,3", "bad-inner=70000", "short-reply=2.5"}) {
    Faults faults;
    EXPECT_NE(ApplyFaultOption(option, faults), "") << option;
  }
}

}  // namespace
}  // namespace ionlog::sim
