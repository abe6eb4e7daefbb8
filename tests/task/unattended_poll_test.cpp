#include <cerrno>
#include <clocale>

#include "device/serial/serial_port.h"
#include "task_fixture.h"
#include "tests/support/fake_byte_link.h"

namespace ionlog::test {
namespace {

using device::cmdPoll;
using device::cmdReadNotebook;
using device::cmdStop;

// Ticks and waits until the poll cycle it started is over.
void TickAndWait(TestHooks& hooks) {
  hooks.Tick();
  ASSERT_TRUE(hooks.WaitUntilSuspended(10s));
}

TEST_F(TaskTest, RepeatedReadingIsSkippedAndPollingGoesOn) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  TickAndWait(hooks_);
  hooks_.RepeatFirstReading(true);  // the meter's clock stepped back onto the first reading
  TickAndWait(hooks_);
  EXPECT_EQ(hooks_.Seen().statuses, std::vector<std::string>{"Repeated reading skipped"});
  hooks_.RepeatFirstReading(false);
  TickAndWait(hooks_);
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));

  const auto rows = hooks_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Field(rows[1], kN), "2");
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.statuses, (std::vector<std::string>{"Repeated reading skipped", ""}));
  EXPECT_EQ(seen.events, std::vector<std::string>{"ended"});
}

TEST_F(TaskTest, AnErrorThatEndsATaskIsReportedOnceAfterItsEnd) {
  sim::MeterOptions options;
  options.state.notebook = sim::GeneratedNotebook(3);
  StartMeter(options);

  // A row that cannot be stored ends polling by itself.
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.FailAppends("Disk full");
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  ASSERT_TRUE(WaitForNoTask());
  EXPECT_EQ(hooks_.Seen().events, (std::vector<std::string>{"ended", "failed: Disk full"}));
  EXPECT_EQ(device::CurrentTask(), nullptr);

  // A download says what it read once it has ended, then that data may be missing, then why.
  RunToEnd(cmdReadNotebook);
  ASSERT_TRUE(WaitForNoTask());
  EXPECT_EQ(hooks_.Seen().events,
            (std::vector<std::string>{"ended", "failed: Disk full", "ended", "counts", "warning",
                                      "failed: Disk full"}));
  EXPECT_EQ(meter_->AcksReceived(), 0);  // nothing acknowledged that was not kept
  EXPECT_TRUE(hooks_.Rows().empty());
}

TEST_F(TaskTest, ThreeTicksWithoutDataShowNoConnectionUntilTheNextRow) {
  sim::MeterOptions options;
  options.faults.no_syn = true;  // a meter switched off, its line still there
  StartMeter(options);
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  hooks_.Tick();
  EXPECT_TRUE(hooks_.Seen().statuses.empty());
  hooks_.Tick();
  EXPECT_EQ(hooks_.Seen().statuses, std::vector<std::string>{"No connection to the meter"});
  hooks_.Tick();  // shown once, not again with every tick
  EXPECT_EQ(hooks_.Seen().statuses.size(), 1u);

  meter_->SetFaults({});  // switched on again
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  EXPECT_EQ(hooks_.Rows().size(), 1u);
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.statuses, (std::vector<std::string>{"No connection to the meter", ""}));
  EXPECT_TRUE(seen.messages.empty());
}

TEST_F(TaskTest, EachStatusHoldsUntilTheNextStateOfTheLine) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  TickAndWait(hooks_);
  hooks_.RepeatFirstReading(true);
  TickAndWait(hooks_);
  ASSERT_EQ(hooks_.Seen().statuses, std::vector<std::string>{"Repeated reading skipped"});

  // Switched off after a repeated reading: silence is told all the same.
  sim::Faults off;
  off.no_syn = true;
  meter_->SetFaults(off);
  hooks_.Tick();
  hooks_.Tick();
  EXPECT_EQ(hooks_.Seen().statuses.size(), 1u);
  hooks_.Tick();
  EXPECT_EQ(hooks_.Seen().statuses,
            (std::vector<std::string>{"Repeated reading skipped", "No connection to the meter"}));

  // On again: its first answer repeats a stored reading, which is told in turn; a new reading
  // clears the bar.
  meter_->SetFaults({});
  ASSERT_TRUE(hooks_.WaitUntilSuspended(20s));
  hooks_.RepeatFirstReading(false);
  TickAndWait(hooks_);
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  EXPECT_EQ(hooks_.Seen().statuses,
            (std::vector<std::string>{"Repeated reading skipped", "No connection to the meter",
                                      "Repeated reading skipped", ""}));
  EXPECT_EQ(hooks_.Rows().size(), 2u);
}

TEST_F(TaskTest, ALineThatFailsAtOnceIsTriedAgainOnlyAfterAPause) {
  // Every wait on this line ends at once (its clock is not the task's): a driver that ignores
  // its time limits, or a port whose calls fail without a device error.
  VirtualClock lineClock;
  FakeByteLink* line = nullptr;
  device::SetPortOpener([&](const std::string&) -> std::unique_ptr<device::ByteLink> {
    auto link = std::make_unique<FakeByteLink>(lineClock);
    line = link.get();
    return link;
  });
  for (const int command : {cmdPoll, cmdStop}) {
    SCOPED_TRACE(command);
    const int ended = hooks_.Seen().ended;
    ASSERT_NE(hooks_.Start(command, "fast-failing", command == cmdPoll), nullptr);
    hooks_.Tick();
    std::this_thread::sleep_for(1s);
    // One handshake of three reads, then a pause as long as a silent line's handshake.
    EXPECT_EQ(line->ByteReadTimeouts(), std::vector<int>(3, 900));
    // Stop ends the pause: then the two stop attempts, 100 ms apart.
    const auto stopped = std::chrono::steady_clock::now();
    hooks_.Stop();
    ASSERT_TRUE(hooks_.WaitForEnded(ended + 1, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    ASSERT_TRUE(WaitForNoTask());
  }
  device::SetPortOpener({});
  EXPECT_TRUE(hooks_.Seen().messages.empty());
}

TEST_F(TaskTest, APortThatCannotBeOpenedSaysWhy) {
  // Held by a task of this program.
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  EXPECT_EQ(hooks_.Start(cmdStop, Port()), nullptr);
  hooks_.Stop();  // still the current task
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));

  const device::PortOpener refused = [](const std::string&) -> std::unique_ptr<device::ByteLink> {
    throw device::SerialPortError("Cannot open port ttyS9", EACCES, "Permission denied");
  };
  struct Case {
    std::string port;
    device::PortOpener opener;
  };
  const Case cases[] = {{"/dev/ionlog-no-such-port", {}}, {"ttyS9", refused}, {"", {}}};
  for (const Case& c : cases) {
    device::SetPortOpener(c.opener);
    EXPECT_EQ(hooks_.Start(cmdStop, c.port), nullptr);
  }
  device::SetPortOpener({});

  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.messages, std::vector<std::string>(4, "Error 10.12"));
  EXPECT_EQ(seen.messageDetails,
            (std::vector<std::string>{
                Port() + ": Device or resource busy",
                "/dev/ionlog-no-such-port: No such file or directory",
                "ttyS9: Permission denied\nAdd your user to the dialout group and log in again.",
                "No port is chosen"}));
}

TEST(PortErrorText, IsEnglishWhateverTheLocale) {
  // Where a translated locale is installed, the system's own text would be translated.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"ru_RU.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) != nullptr) break;
  }
  EXPECT_EQ(device::EnglishErrorText(EACCES), "Permission denied");
  EXPECT_EQ(device::EnglishErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(device::EnglishErrorText(EBUSY), "Device or resource busy");
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace ionlog::test
