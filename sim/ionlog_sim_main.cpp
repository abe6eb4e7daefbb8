// ionlog-sim: a simulated ion meter on a pseudo-terminal, published in the virtual-port folder.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/help_text.h"
#include "cli/options.h"
#include "device/serial/virtual_port_folder.h"
#include "sim/faults.h"
#include "sim/simulated_meter.h"
#include "sim/state_json.h"

namespace {

using ionlog::sim::MeterOptions;

// Builds the help text through HelpText's chained calls and prints it, followed by the state-file
// format text; the folder shown is the one VirtualPortFolder returns at run time.
void PrintUsage() {
  ionlog::cli::HelpText help;
  help.Verbatim("Usage: ionlog-sim [OPTION]...")
      .Paragraph(
          "Simulates the ion meter on a pseudo-terminal for ionlog. The terminal is linked into "
          "the virtual-port folder as SIM1 (or the first free SIMn) and appears in ionlog's port "
          "list under that name. Prints the port name and the terminal's path on one line, then "
          "serves until interrupted (Ctrl+C or SIGTERM) and removes its link.")
      .Paragraph("Virtual-port folder: " + ionlog::device::VirtualPortFolder().string())
      .Paragraph("\nOptions:")
      .Option("--name NAME",
              "publish the port as NAME (no '/', no \"..\", no leading '.'); an existing link of "
              "that name (one left by a simulator that has ended) is replaced, unless a running "
              "simulator holds the name")
      .Option("--state FILE", "start from the state in FILE (JSON, below) instead of the default")
      .Option("--notebook N", "replace the notebook by N generated entries (0..65535)")
      .Option("--fault FAULT", "switch a fault on; repeatable (list below)")
      .Option("--syn-interval MS",
              "pause between readiness bytes (SYN) while idle; default 300. The PC accepts the "
              "second SYN only after about 200 ms and waits at most about 1.8 s for it")
      .Option("--ack-timeout MS", "how long a notebook download waits for the PC's ACK; "
                                  "default 1500")
      .Option("--clear-delay MS", "delay of the ACK after a clear command; default 200")
      .Option("--pace",
              "send bytes at the pace of the line (9600 bit/s, about 1 ms a byte) instead of all "
              "at once")
      .Option("--help", "show this text")
      .Paragraph(
          "\nThe meter: sends SYN (0x16) while idle and takes a command only after two SYN since "
          "its last exchange (a PC that does not wait for them gets no answer); answers a poll "
          "with a 31-byte result reply whose readings drift a little from poll to poll; answers "
          "the device-information request and each settings command (mode: position in the "
          "mode list; unit: a code of the current unit's group; channel: 1..5; other values "
          "leave the setting as it is) with the 65-byte device-information reply; sends the "
          "notebook one 31-byte record at a time, each next one only after the PC's ACK (0x06), "
          "and nothing after the last; erases the notebook on a clear command and sends ACK; "
          "does not answer the stop command. Invalid command frames are ignored.")
      .Paragraph("\nFaults (--fault):")
      .Option("no-syn", "never send SYN: every handshake fails")
      .Option("fast-syn", "SYN bytes 10 ms apart (back to back): the PC must refuse them")
      .Option("noise", "1 to 3 random bytes (never 0x06, 0x16 or 0x40) between SYNs")
      .Option("bad-outer[=N]", "wrong outer checksum on replies and notebook records")
      .Option("short-reply[=N]", "replies and notebook records without their last byte")
      .Option("no-clear-ack[=N]", "a clear erases the notebook but sends no ACK")
      .Option("bad-inner=E[,E...]", "notebook entries numbered E sent with a wrong inner checksum")
      .Paragraph(
          "With =N a fault applies to the next N occasions only; without it, to all of them. "
          "Example: --fault no-clear-ack=1 confirms a clear on the second attempt.\n");
  std::fputs(help.Text().c_str(), stdout);
  std::fputs(ionlog::sim::kStateFormatHelp, stdout);
}

// The program behaves as the meter does: no answer before its readiness signal.
MeterOptions ReadyMeter() {
  MeterOptions options;
  // No option clears this, so every run requires the handshake.
  options.require_handshake = true;
  return options;
}

// The parsed command line: meter options, the port name asked for (empty without --name) and
// whether help was requested.
struct CommandLine {
  MeterOptions options = ReadyMeter();
  std::string name;
  bool help = false;
};

// Throws std::invalid_argument with a message for the user.
CommandLine Parse(const std::vector<std::string>& args) {
  CommandLine line;
  // The size is applied after the loop so it wins over a --state file whatever the order:
  // "--notebook 5 --state f.json" still gives 5 entries.
  std::optional<int> notebook_size;
  ionlog::cli::OptionReader option(args);
  // The range starts at 1, so a zero delay or timeout is refused.
  auto milliseconds = [&](long max) {
    return std::chrono::milliseconds(
        ionlog::cli::WholeNumber(option.Name(), option.Value(), 1L, max, "milliseconds"));
  };
  while (option.Next()) {
    if (option.Is("--help") || option.Is("-h")) {
      // Help is acted on only after all options parse, so a bad option after --help still fails.
      line.help = option.Flag();
    } else if (option.Is("--pace")) {
      line.options.pace_bytes = option.Flag();
    } else if (option.Is("--name")) {
      const std::string value = option.Value();
      if (std::string problem = ionlog::sim::PortNameProblem(value); !problem.empty()) {
        throw std::invalid_argument(problem);
      }
      line.name = value;
    } else if (option.Is("--state")) {
      // A later --state replaces the state loaded by an earlier one.
      line.options.state = ionlog::sim::LoadStateFile(option.Value());
    } else if (option.Is("--notebook")) {
      notebook_size = ionlog::cli::WholeNumber(option.Name(), option.Value(), 0, 65535, "entries");
    } else if (option.Is("--fault")) {
      // Repeated --fault options accumulate in the same Faults.
      if (std::string error = ionlog::sim::ApplyFaultOption(option.Value(), line.options.faults);
          !error.empty()) {
        throw std::invalid_argument(error);
      }
    } else if (option.Is("--syn-interval")) {
      // The SYN interval is capped at one minute; the ACK timeout and clear delay at ten minutes.
      line.options.syn_interval = milliseconds(60000);
    } else if (option.Is("--ack-timeout")) {
      line.options.ack_timeout = milliseconds(600000);
    } else if (option.Is("--clear-delay")) {
      line.options.clear_ack_delay = milliseconds(600000);
    } else {
      option.Unknown();
    }
  }
  if (notebook_size) {
    line.options.state.notebook = ionlog::sim::GeneratedNotebook(*notebook_size);
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    // argv[0] is skipped.
    line = Parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ionlog-sim: %s\nTry ionlog-sim --help.\n", e.what());
    // Status 2 marks a usage error, 1 a failure while serving.
    return 2;
  }
  if (line.help) {
    PrintUsage();
    return 0;
  }

  // Blocked before the serving thread starts, so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // SIGHUP is included, so a closed terminal ends the program by the same path as Ctrl+C.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    // The meter lives in this block, so it is destroyed once sigwait returns, or when Publish
    // throws.
    ionlog::sim::SimulatedMeter meter(std::move(line.options));
    // Without --name, line.name is empty and Publish chooses the name returned.
    const std::string& name = meter.Publish(line.name);
    std::printf("%s %s\n", name.c_str(), meter.SlavePath().c_str());
    // Flushed at once, since stdout may be fully buffered when it is a pipe, so a script sees the
    // line while the meter serves.
    std::fflush(stdout);
    int signal = 0;
    // Blocks until one of the three signals arrives; which one is not used.
    sigwait(&stop_signals, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ionlog-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
