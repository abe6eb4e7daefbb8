/*
 * Drives SimulatedMeter over its pseudo-terminal, with PcLine as the PC end. The tests cover idle
 * SYN pacing, the replies to each command, the notebook download with its ACK handshake, the
 * ignoring of bad frames, each fault option, byte pacing, the handshake requirement and the
 * refusal of unusable state. Most checks rest on timing: deadlines are chosen against the meter's
 * intervals. Changing those options can make a test pass or fail for the wrong reason.
 */
#include "sim/simulated_meter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "device/protocol/command_codes.h"
#include "tests/sim/pc_line.h"

namespace ionlog::sim {
namespace {

using namespace ionlog::device;
using testing::Bytes;
using testing::InnerChecksumOk;
using testing::OuterChecksumOk;
using testing::PcLine;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kSyn = 0x16;
constexpr std::uint8_t kAck = 0x06;

// Shortens the idle SYN interval and the delay before a clear's ACK so tests wait less. All other
// options keep their defaults.
MeterOptions FastOptions() {
  MeterOptions options;
  options.syn_interval = milliseconds(60);
  options.clear_ack_delay = milliseconds(50);
  return options;
}

// Reads until a SYN arrives; false when none came within timeout.
bool SeeSyn(PcLine& line, milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    // Non-SYN bytes are discarded. A timed-out ReadByte gives nullopt, and the loop re-checks the
    // deadline.
    if (line.ReadByte(left) == kSyn) return true;
  }
  return false;
}

TEST(SimulatedMeter, IdleSynBytesArePausedLongerThanTheAcceptanceWindow) {
  MeterOptions options;
  options.syn_interval = milliseconds(250);
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  // Waiting for one SYN first lines the measurement up on a SYN, so the next gap is a full
  // interval of about 250 ms.
  ASSERT_TRUE(SeeSyn(line, milliseconds(900)));
  auto first = Clock::now();
  ASSERT_EQ(line.ReadByte(milliseconds(900)), kSyn);
  // Back-to-back SYN bytes would fail this lower bound.
  EXPECT_GT(Clock::now() - first, milliseconds(200));
  EXPECT_LT(Clock::now() - first, milliseconds(600));
}

TEST(SimulatedMeter, PollGetsAValidResultReplyWithDriftingReadings) {
  SimulatedMeter meter(FastOptions());
  PcLine line(meter.SlavePath());
  MeterState state = meter.State();

  std::vector<float> values;
  for (int i = 0; i < 3; ++i) {
    line.SendCommand(cmdPoll);
    Bytes reply = line.ReadReply(31);
    ASSERT_EQ(reply.size(), 31u);
    EXPECT_TRUE(OuterChecksumOk(reply));
    EXPECT_TRUE(InnerChecksumOk(reply));
    EXPECT_EQ(reply[3] | reply[4] << 8, state.device_number);
    EXPECT_EQ(reply[5] | reply[6] << 8, 0);  // polls carry no entry number
    // Byte 7 holds the mode code at the current position. In the device-information reply the same
    // byte holds the position itself.
    EXPECT_EQ(reply[7], state.modes[state.mode_position]);
    EXPECT_EQ(reply[9], state.channel);
    EXPECT_EQ(reply[10], state.unit);
    EXPECT_GE(reply[23], 1);  // the meter's clock: a real month
    EXPECT_LE(reply[23], 12);
    float value = testing::FloatAt(reply, 11);
    EXPECT_NEAR(value, 7.0f, 0.5f);  // pH
    values.push_back(value);
  }
  // Consecutive readings must differ, so a meter that repeats one value fails here.
  EXPECT_NE(values[0], values[1]);
  EXPECT_NE(values[1], values[2]);
  // Each poll is logged with the default parameter 0.
  EXPECT_EQ(meter.ReceivedCommands(),
            (std::vector<ReceivedCommand>(3, ReceivedCommand{cmdPoll, 0})));
}

TEST(SimulatedMeter, DeviceInfoReplyHoldsTheState) {
  MeterOptions options = FastOptions();
  options.state.serial = 0x1234;
  options.state.modes = {1, 45, 46};
  options.state.ions_45_48 = {18, 21, 30, 36};
  options.state.mode_position = 2;
  options.state.unit = 9;
  options.state.channel = 4;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdReadDeviceInfo);
  Bytes reply = line.ReadReply(65);
  ASSERT_EQ(reply.size(), 65u);
  EXPECT_TRUE(OuterChecksumOk(reply));
  // Serial 0x1234 is sent low byte first, as 0x34 then 0x12.
  EXPECT_EQ(reply[3], 0x34);
  EXPECT_EQ(reply[4], 0x12);
  EXPECT_EQ(reply[5], 4);
  EXPECT_EQ(reply[6], 9);
  EXPECT_EQ(reply[7], 2);
  // With three modes the count 3 sits at byte 8 and the codes at 9 to 11. Byte 12, past the list,
  // stays 0.
  EXPECT_EQ(reply[8], 3);
  EXPECT_EQ(Bytes(reply.begin() + 9, reply.begin() + 12), (Bytes{1, 45, 46}));
  EXPECT_EQ(reply[12], 0);
  EXPECT_EQ(Bytes(reply.begin() + 57, reply.begin() + 61), (Bytes{18, 21, 30, 36}));
}

struct SettingCase {
  const char* name;
  std::uint8_t command;
  std::uint8_t parameter;
  std::size_t byte;       // device-information byte that shows the setting
  std::uint8_t expected;  // its value afterwards (unchanged when the request is refused)
};

class SettingsCommand : public ::testing::TestWithParam<SettingCase> {};

// Default state: modes {1, 2, 14, 31, 45} at position 0, unit 1 (pH), channel 1.
TEST_P(SettingsCommand, IsReflectedInItsOwnAndTheNextDeviceInfoReply) {
  const SettingCase& c = GetParam();
  SimulatedMeter meter(FastOptions());
  PcLine line(meter.SlavePath());

  // A settings command is answered with a 65-byte device-information reply that already shows the
  // result.
  line.SendCommand(c.command, c.parameter);
  Bytes reply = line.ReadReply(65);
  ASSERT_EQ(reply.size(), 65u);
  EXPECT_TRUE(OuterChecksumOk(reply));
  EXPECT_EQ(reply[c.byte], c.expected);

  line.SendCommand(cmdReadDeviceInfo);
  Bytes next = line.ReadReply(65);
  ASSERT_EQ(next.size(), 65u);
  EXPECT_EQ(next[c.byte], c.expected);
}

// The default five modes allow positions 0 to 4 only, so 5 leaves position 0. A unit outside pH's
// group is refused, and so are channels 0 and 6; each keeps the default of 1.
INSTANTIATE_TEST_SUITE_P(AppliedOrRefused, SettingsCommand,
                         ::testing::Values(SettingCase{"ModePosition", cmdSetMode, 3, 7, 3},
                                           SettingCase{"ModeBeyondList", cmdSetMode, 5, 7, 0},
                                           SettingCase{"UnitOfTheSameGroup", cmdSetUnit, 2, 6, 2},
                                           SettingCase{"UnitOfAnotherGroup", cmdSetUnit, 9, 6, 1},
                                           SettingCase{"Channel", cmdSetChannel, 5, 5, 5},
                                           SettingCase{"ChannelBeyondFive", cmdSetChannel, 6, 5, 1},
                                           SettingCase{"ChannelZero", cmdSetChannel, 0, 5, 1}),
                         [](const auto& setting) { return std::string(setting.param.name); });

TEST(SimulatedMeter, SettingsCommandsInQuickSuccessionAllTakeEffect) {
  SimulatedMeter meter(FastOptions());
  PcLine line(meter.SlavePath());
  for (auto [command, parameter] :
       {std::pair{cmdSetMode, 4}, {cmdSetUnit, 2}, {cmdSetChannel, 3}}) {
    line.SendCommand(static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(parameter));
    // Waiting for each reply matters, because the next SendCommand flushes and would drop a reply
    // still unread.
    ASSERT_EQ(line.ReadReply(65).size(), 65u);
  }
  MeterState state = meter.State();
  EXPECT_EQ(state.mode_position, 4);
  EXPECT_EQ(state.unit, 2);
  EXPECT_EQ(state.channel, 3);
}

TEST(SimulatedMeter, NotebookComesRecordByRecordOnlyAfterEachAck) {
  MeterOptions options = FastOptions();
  options.state.notebook = GeneratedNotebook(3);
  options.state.notebook[1].month = 13;  // sent as stored, even when impossible
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdReadNotebook);
  auto sent = Clock::now();
  for (std::size_t k = 0; k < 3; ++k) {
    // The test uses Read rather than ReadReply, so the record must begin with its 0x40 and have no
    // SYN or other byte in front of it.
    Bytes record = line.Read(31, milliseconds(300));
    if (k == 0) {
      // Only the first record is timed from the command; each later one follows an ACK.
      EXPECT_LT(Clock::now() - sent, milliseconds(300));
    }
    ASSERT_EQ(record.size(), 31u) << "record " << k;
    EXPECT_EQ(record[0], 0x40);
    EXPECT_TRUE(OuterChecksumOk(record));
    EXPECT_TRUE(InnerChecksumOk(record));
    const NotebookEntry& entry = options.state.notebook[k];
    EXPECT_EQ(record[5] | record[6] << 8, entry.entry);
    EXPECT_EQ(Bytes(record.begin() + 19, record.begin() + 25),
              (Bytes{entry.hour, entry.minute, entry.second, entry.day, entry.month, entry.year}));
    EXPECT_FLOAT_EQ(testing::FloatAt(record, 11), entry.value);
    // Nothing at all (no next record, no SYN) until the PC acknowledges.
    EXPECT_TRUE(line.Read(1, milliseconds(200)).empty()) << "record " << k;
    // Each ACK releases the next record; after the third, the notebook is done.
    line.Write(Bytes{kAck});
  }
  EXPECT_TRUE(line.Read(1, milliseconds(400)).empty()) << "nothing after the last entry";
  EXPECT_TRUE(SeeSyn(line, milliseconds(1000))) << "idle again afterwards";
  EXPECT_EQ(meter.AcksReceived(), 3);
  EXPECT_EQ(meter.State().notebook.size(), 3u) << "reading does not erase";
}

TEST(SimulatedMeter, DownloadWithoutAckEndsAfterTheTimeoutAndSynResumes) {
  MeterOptions options = FastOptions();
  options.ack_timeout = milliseconds(300);
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdReadNotebook);
  ASSERT_EQ(line.Read(31, milliseconds(300)).size(), 31u);
  // Allowing 1500 ms covers the 300 ms wait for the ACK plus the SYN interval that follows.
  EXPECT_TRUE(SeeSyn(line, milliseconds(1500)));
  line.Write(Bytes{kAck});  // too late: the download is over
  // The late ACK must not release a second record.
  EXPECT_TRUE(line.ReadReply(31, milliseconds(200)).empty());
}

TEST(SimulatedMeter, LongNotebookIsSentCompletely) {
  MeterOptions options = FastOptions();
  options.state.notebook = GeneratedNotebook(512);
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdReadNotebook);
  // Entry numbers run from 1 to 512, so the last one needs both bytes: 512 is 0x00 at byte 5 and
  // 0x02 at byte 6.
  for (int k = 1; k <= 512; ++k) {
    Bytes record = line.Read(31, milliseconds(426));
    ASSERT_EQ(record.size(), 31u) << "record " << k;
    ASSERT_EQ(record[5] | record[6] << 8, k);
    line.Write(Bytes{kAck});
  }
  EXPECT_TRUE(line.Read(1, milliseconds(426)).empty());
}

TEST(SimulatedMeter, ClearErasesTheNotebookAndAcknowledges) {
  SimulatedMeter meter(FastOptions());
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdClearNotebook);
  // 2000 ms leaves ample room over the 50 ms clear_ack_delay set by FastOptions.
  EXPECT_EQ(line.ReadByte(milliseconds(2000)), kAck);
  EXPECT_TRUE(meter.State().notebook.empty());

  // An empty notebook sends nothing, as the PC's end-of-download relies on.
  line.SendCommand(cmdReadNotebook);
  EXPECT_TRUE(line.Read(1, milliseconds(426)).empty());
}

TEST(SimulatedMeter, StopGetsNoReplyAndTheMeterStaysReady) {
  SimulatedMeter meter(FastOptions());
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdStop);
  // Waiting until the meter has logged the stop means the read below covers only the time after
  // it.
  ASSERT_TRUE(meter.WaitForCommands(1, milliseconds(1000)));
  Bytes after = line.Read(64, milliseconds(300));
  // Only SYN may appear, so any reply byte fails.
  for (std::uint8_t b : after) EXPECT_EQ(b, kSyn);
  EXPECT_FALSE(after.empty()) << "SYN goes on after a stop";
  EXPECT_EQ(meter.ReceivedCommands().back(), (ReceivedCommand{cmdStop, 0}));
}

TEST(SimulatedMeter, InvalidFramesAreIgnored) {
  SimulatedMeter meter(FastOptions());
  PcLine line(meter.SlavePath());

  Bytes bad_crc = testing::CommandFrame(cmdPoll, 0);
  // Flipping one bit of the CRC's low byte makes an otherwise valid poll invalid.
  bad_crc[16] ^= 1;
  line.Write(bad_crc);
  EXPECT_TRUE(line.ReadReply(31, milliseconds(300)).empty());

  Bytes noisy = {0x21, 0x55, 0x21};  // garbage, then a valid frame right behind it
  Bytes poll = testing::CommandFrame(cmdPoll, 0);
  noisy.insert(noisy.end(), poll.begin(), poll.end());
  line.Write(noisy);
  EXPECT_EQ(line.ReadReply(31).size(), 31u);
  // Only the poll behind the garbage counts, because the frame with the bad CRC is not logged.
  EXPECT_EQ(meter.ReceivedCommands().size(), 1u);
}

TEST(SimulatedMeterFaults, BadOuterChecksumForTheNextReplyOnly) {
  MeterOptions options = FastOptions();
  // This count of replies to damage goes down as it is used, and is 0 after one reply.
  options.faults.bad_outer_checksum = 1;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdPoll);
  Bytes first = line.ReadReply(31);
  ASSERT_EQ(first.size(), 31u);
  EXPECT_FALSE(OuterChecksumOk(first));
  line.SendCommand(cmdReadDeviceInfo);
  Bytes second = line.ReadReply(65);
  ASSERT_EQ(second.size(), 65u);
  EXPECT_TRUE(OuterChecksumOk(second));
  EXPECT_EQ(meter.CurrentFaults().bad_outer_checksum, 0);
}

TEST(SimulatedMeterFaults, ShortReplyLacksItsLastByte) {
  MeterOptions options = FastOptions();
  options.faults.short_reply = kAlways;
  options.syn_interval = milliseconds(400);  // no SYN within the PC's 250 ms body read
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdPoll);
  EXPECT_EQ(line.ReadReply(31).size(), 30u);  // 29 body bytes
}

TEST(SimulatedMeterFaults, DamagedEntryBetweenTwoGoodOnesFailsOnlyTheInnerCheck) {
  MeterOptions options = FastOptions();
  options.faults.bad_inner_entries = {2};
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdReadNotebook);
  std::vector<bool> inner_ok;
  for (int k = 0; k < 3; ++k) {
    Bytes record = line.Read(31, milliseconds(426));
    ASSERT_EQ(record.size(), 31u);
    // The damaged record keeps a valid outer CRC, so only the inner check tells it apart.
    EXPECT_TRUE(OuterChecksumOk(record));
    inner_ok.push_back(InnerChecksumOk(record));
    line.Write(Bytes{kAck});
  }
  EXPECT_EQ(inner_ok, (std::vector<bool>{true, false, true}));
}

TEST(SimulatedMeterFaults, FirstClearUnconfirmedSecondConfirmed) {
  MeterOptions options = FastOptions();
  options.faults.clear_without_ack = 1;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  line.SendCommand(cmdClearNotebook);
  // Up to 8 bytes within 400 ms may include SYN but must not include an ACK.
  Bytes first = line.Read(8, milliseconds(400));
  EXPECT_EQ(std::count(first.begin(), first.end(), kAck), 0);
  line.SendCommand(cmdClearNotebook);
  EXPECT_EQ(line.ReadByte(milliseconds(2000)), kAck);
}

TEST(SimulatedMeterFaults, NoSynKeepsTheLineSilent) {
  MeterOptions options = FastOptions();
  options.faults.no_syn = true;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());
  EXPECT_TRUE(line.Read(1, milliseconds(400)).empty());

  // Commands are still answered; readiness is what is missing.
  line.SendCommand(cmdPoll);
  EXPECT_EQ(line.ReadReply(31).size(), 31u);
}

TEST(SimulatedMeterFaults, FastSynComesWithinTheRefusedWindow) {
  // Default options are used instead of FastOptions, so the short gap comes from the fault and not
  // from a short interval.
  MeterOptions options;
  options.faults.syn_back_to_back = true;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  ASSERT_TRUE(SeeSyn(line, milliseconds(900)));
  auto first = Clock::now();
  ASSERT_EQ(line.ReadByte(milliseconds(900)), kSyn);
  // The limit is under 100 ms, against the 200 ms lower bound of the paced idle test.
  EXPECT_LT(Clock::now() - first, milliseconds(100));
}

TEST(SimulatedMeterFaults, NoiseNeverContainsProtocolBytesAndSynStillPaced) {
  MeterOptions options = FastOptions();
  options.faults.line_noise = true;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());

  Bytes bytes = line.Read(4096, milliseconds(700));
  auto syns = std::count(bytes.begin(), bytes.end(), kSyn);
  // 700 ms at a 60 ms interval allows about 11 SYN bytes; asking for 5 leaves margin for noise and
  // scheduling.
  EXPECT_GE(syns, 5);
  EXPECT_GT(static_cast<long>(bytes.size()), syns) << "some noise came";
  // A 0x40 would start a reply and an 0x06 would acknowledge, so neither may appear as noise.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x40), 0);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kAck), 0);
}

TEST(SimulatedMeter, PacedRepliesTakeTheLineTimeOfTheirBytes) {
  MeterOptions options = FastOptions();
  options.pace_bytes = true;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());
  line.SendCommand(cmdReadDeviceInfo);
  // ReadReply(1) asks for no body bytes, so it returns only the 0x40 once that arrives.
  ASSERT_EQ(line.ReadReply(1).size(), 1u);  // the start byte
  const auto start = Clock::now();
  // 64 more bytes at about 1.04 ms each.
  EXPECT_EQ(line.Read(64, milliseconds(500)).size(), 64u);
  // 64 bytes at about 1.04 ms each take about 66 ms; 55 ms leaves margin below that.
  EXPECT_GT(Clock::now() - start, milliseconds(55));
}

TEST(SimulatedMeter, AMeterThatWantsTheHandshakeIgnoresCommandsBeforeTwoSyn) {
  MeterOptions options = FastOptions();
  options.require_handshake = true;
  SimulatedMeter meter(options);
  PcLine line(meter.SlavePath());
  ASSERT_TRUE(line.AwaitReady(milliseconds(1000)));
  line.SendCommand(cmdPoll);
  ASSERT_EQ(line.ReadReply(31).size(), 31u);
  line.SendCommand(cmdPoll);  // at once, without waiting for the meter
  // Within 40 ms at most one stray byte may come back, never a full reply.
  EXPECT_TRUE(line.ReadReply(31, milliseconds(40)).size() <= 1u);
  // The ignored poll is not logged, so the count stays at one.
  EXPECT_EQ(meter.ReceivedCommands().size(), 1u);
  ASSERT_TRUE(line.AwaitReady(milliseconds(1000)));
  line.SendCommand(cmdPoll);
  EXPECT_EQ(line.ReadReply(31).size(), 31u);
  EXPECT_EQ(meter.ReceivedCommands().size(), 2u);
}

TEST(SimulatedMeter, RejectsAStateItCannotServe) {
  MeterOptions options;
  options.state.modes.clear();
  EXPECT_THROW(SimulatedMeter{options}, std::invalid_argument);

  SimulatedMeter meter(FastOptions());
  MeterState state = meter.State();
  // A position equal to the mode count is one past the last valid index.
  state.mode_position = static_cast<std::uint8_t>(state.modes.size());
  EXPECT_THROW(meter.SetState(state), std::invalid_argument);
}

}  // namespace
}  // namespace ionlog::sim
