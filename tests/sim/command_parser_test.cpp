/*
 * Checks the command-frame parser that reads bytes one at a time. Feed returns a ReceivedCommand
 * only when a byte completes a valid frame, and the parser must resynchronise after noise, stray
 * start bytes, damaged frames and truncated frames.
 */
#include "sim/command_parser.h"

#include <gtest/gtest.h>

#include "tests/sim/pc_line.h"

namespace ionlog::sim {
namespace {

using testing::Bytes;
using testing::CommandFrame;

// Feeds every byte and collects each command the parser yields, in order.
std::vector<ReceivedCommand> FeedAll(const Bytes& bytes) {
  CommandParser parser;
  std::vector<ReceivedCommand> found;
  for (std::uint8_t b : bytes) {
    if (auto command = parser.Feed(b)) found.push_back(*command);
  }
  return found;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Keeps only the first size bytes, giving a frame cut short.
Bytes Prefix(Bytes frame, std::size_t size) {
  frame.resize(size);
  return frame;
}

// Flipping the lowest bit changes exactly one byte, so each case breaks one field.
Bytes Broken(Bytes frame, std::size_t at) {
  frame[at] ^= 0x01;
  return frame;
}

TEST(CommandParser, WorkedExampleFrameIsRecognised) {
  // A 19-byte poll frame with its trailing bytes written out. The parser yields command 1 with
  // argument 0.
  Bytes poll = {0x21, 0x0C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0xA5, 0x8C, 0x7C};
  EXPECT_EQ(FeedAll(poll), (std::vector<ReceivedCommand>{{1, 0}}));
  Bytes set_mode_2 = CommandFrame(3, 2);
  // The trailing four bytes that CommandFrame builds for command 3 with argument 2 are pinned to
  // fixed values.
  EXPECT_EQ(Bytes(set_mode_2.end() - 4, set_mode_2.end()), (Bytes{0x1B, 0x5B, 0x09, 0x7C}));
}

struct StreamCase {
  const char* name;
  Bytes stream;
  std::vector<ReceivedCommand> expected;
};

class CommandStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CommandStream, FindsExactlyTheValidFrames) {
  EXPECT_EQ(FeedAll(GetParam().stream), GetParam().expected);
}

// Damage at index 1 hits the length byte, 9 the padding, 16 the checksum and 18 the end byte. Each
// damaged frame must give nothing, and the last three cases show that a good frame after bad bytes
// is still found. Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Streams, CommandStream,
    ::testing::Values(StreamCase{"TwoFramesBackToBack",
                                 Join({CommandFrame(1, 0), CommandFrame(5, 3)}),
                                 {{1, 0}, {5, 3}}},
                      StreamCase{"NoiseAround",
                                 Join({{0x16, 0x00, 0x7C}, CommandFrame(2, 0), {0x21, 0x21}}),
                                 {{2, 0}}},
                      StreamCase{"WrongChecksum", Broken(CommandFrame(1, 0), 16), {}},
                      StreamCase{"WrongEndByte", Broken(CommandFrame(1, 0), 18), {}},
                      StreamCase{"WrongLengthByte", Broken(CommandFrame(1, 0), 1), {}},
                      StreamCase{"NonZeroPadding", Broken(CommandFrame(1, 0), 9), {}},
                      StreamCase{"StrayStartBeforeFrame",
                                 Join({{0x21, 0x0C, 0x06}, CommandFrame(6, 0)}),
                                 {{6, 0}}},
                      StreamCase{"BrokenFrameThenGoodOne",
                                 Join({Broken(CommandFrame(21, 0), 17), CommandFrame(21, 0)}),
                                 {{21, 0}}},
                      StreamCase{"TruncatedFrameThenGoodOne",
                                 Join({Prefix(CommandFrame(4, 2), 10), CommandFrame(19, 0)}),
                                 {{19, 0}}}),
    [](const auto& stream) { return std::string(stream.param.name); });

}  // namespace
}  // namespace ionlog::sim
