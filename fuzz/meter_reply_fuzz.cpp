// The meter's side of the line: bytes arriving at fuzzed times through the handshake, the
// reply reader, the reply checks and the decoding. Every wait ends within its time limit,
// and a reply that passes its checks decodes into what the table and the dialog can take.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/protocol/command_codes.h"
#include "device/protocol/command_frame.h"
#include "device/protocol/handshake.h"
#include "device/protocol/reply_frame.h"
#include "device/protocol/reply_reader.h"
#include "device/task/device_info_decoding.h"
#include "device/task/result_decoding.h"
#include "fuzz/fuzz_files.h"
#include "tests/support/fake_link_context.h"

namespace {

using namespace ionlog::device;

class RecordingView : public ModeDialogView {
 public:
  void ClearModesAndUnits() override { modes = 0; }
  void AddMode(const std::string&, int) override { ++modes; }
  void SetModeText(const std::string&) override {}
  void SetChannelText(const std::string& text) override { channel = text; }
  void AddUnit(const std::string&, int) override {}
  void SetUnitText(const std::string&) override {}
  void SetSerialCaption(const std::string&) override {}
  int modes = 0;
  std::string channel;
};

void CheckRow(const ResultRow& row) {
  // TIME and DATE are 8-byte fields of the table.
  if (row.time) FUZZ_CHECK(row.time->size() == 8);
  if (row.date) FUZZ_CHECK(row.date->size() == 8);
  if (row.nnote) FUZZ_CHECK(*row.nnote >= 0 && *row.nnote <= 99999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const int kCommands[] = {cmdPoll, cmdReadDeviceInfo, cmdSetMode, cmdReadNotebook};
  const int command = kCommands[data[0] % 4];
  ionlog::test::FakeLinkContext ctx(command);
  // The rest are pairs: a pause before the byte (in 4 ms steps) and the byte.
  std::int64_t at = 1;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    at += data[i] * 4;
    ctx.link.ScheduleAt(at, {data[i + 1]});
  }
  const LocaleFormat locale;
  const DateTime now{2011, 12, 14, 13, 5, 9};

  // Three attempts of at most 900 ms for the first SYN and 89 reads of 20 ms.
  const bool synced = WaitForSync(ctx);
  FUZZ_CHECK(ctx.clock.Now() <= 3 * (900 + 89 * 20));
  if (!synced) return 0;
  const std::int64_t sent = ctx.clock.Now();
  CommandFrame frame{};
  BuildFrame(frame, command);
  SendFrame(ctx, frame);

  if (command == cmdReadNotebook) {
    ResultReply record{};
    const std::size_t received = ReceiveNotebookRecord(ctx, record);
    FUZZ_CHECK(received <= record.size());
    FUZZ_CHECK(ctx.clock.Now() - sent <= NotebookRecordTimeoutMs());
    if (AcceptNotebookRecord(record, received) && NotebookInnerChecksumOk(record)) {
      CheckRow(DecodeResult(record, 1, now, locale));
    }
    return 0;
  }
  ReplyBuffers buffers;
  const std::size_t received = ReceiveReply(ctx, buffers);
  FUZZ_CHECK(ctx.clock.Now() - sent <= 29 * 20 + 250);
  if (command == cmdPoll) {
    FUZZ_CHECK(received <= kResultBodyLength);
    if (AcceptResultReply(buffers.result, received)) {
      CheckRow(DecodeResult(buffers.result, 0, now, locale));
    }
  } else {
    FUZZ_CHECK(received <= kDeviceInfoBodyLength);
    if (AcceptDeviceInfoReply(buffers.device_info, received) &&
        DeviceInfoIsDecodable(buffers.device_info)) {
      RecordingView view;
      DecodeDeviceInfo(buffers.device_info, view);
      FUZZ_CHECK(view.modes >= 1 && view.modes <= 48);
      FUZZ_CHECK(view.channel.size() == 1 && view.channel[0] >= '1' && view.channel[0] <= '5');
    }
  }
  return 0;
}
