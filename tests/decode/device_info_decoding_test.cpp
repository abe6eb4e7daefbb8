/*
 * Tests the decoding of a 65-byte device-info reply. DecodeDeviceInfo fills a ModeDialogView,
 * SerialNumber reads the serial, ModeEntryText formats one mode line, and DeviceInfoIsDecodable
 * checks whether a reply may be decoded. RecordingView stores every call made on the view so that
 * its fields can be compared whole. Info builds the replies, and single bytes are overwritten
 * where a case needs it.
 */
#include "device/task/device_info_decoding.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace ionlog::device {
namespace {

// The "stale" entries show whether ClearModesAndUnits ran: a full decode removes them, a refused
// one leaves them.
struct RecordingView : ModeDialogView {
  std::vector<std::pair<std::string, int>> modes{{"stale", 0}}, units{{"stale", 0}};
  std::string modeText, channelText, unitText, serial;
  void ClearModesAndUnits() override {
    modes.clear();
    units.clear();
  }
  void AddMode(const std::string& t, int c) override { modes.emplace_back(t, c); }
  void SetModeText(const std::string& t) override { modeText = t; }
  void SetChannelText(const std::string& t) override { channelText = t; }
  void AddUnit(const std::string& t, int c) override { units.emplace_back(t, c); }
  void SetUnitText(const std::string& t) override { unitText = t; }
  void SetSerialCaption(const std::string& t) override { serial = t; }
};

// Channel, unit and current position go to bytes 5 to 7, the code count to byte 8, and the codes
// from byte 9; at most 48 codes are copied.
std::array<std::uint8_t, 65> Info(std::vector<std::uint8_t> codes, int current, int channel,
                                  int unit) {
  std::array<std::uint8_t, 65> r{};
  r[0] = 0x40;
  r[3] = 0xD2;  // serial 1234
  r[4] = 0x04;
  r[5] = static_cast<std::uint8_t>(channel);
  r[6] = static_cast<std::uint8_t>(unit);
  r[7] = static_cast<std::uint8_t>(current);
  r[8] = static_cast<std::uint8_t>(codes.size());
  for (std::size_t i = 0; i < codes.size() && i < 48; ++i) r[9 + i] = codes[i];
  r[57] = 30;  // ions of the codes 45..48
  r[58] = 18;
  r[59] = 14;
  r[60] = 45;
  return r;
}

// current 1 selects the second code, 46, as the mode text; unit 3 offers only itself.
TEST(DecodeDeviceInfoTest, FillsEveryControl) {
  RecordingView view;
  DecodeDeviceInfo(Info({5, 46, 12}, 1, 3, 3), view);
  const std::vector<std::pair<std::string, int>> modes{
      {" N   5      NO\u2083\u02C9", 5}, {" N  46     K\u207A", 46}, {" N  12     AuCN²ˉ", 12}};
  EXPECT_EQ(view.modes, modes);
  EXPECT_EQ(view.modeText, " N  46     K\u207A");
  EXPECT_EQ(view.channelText, "3");
  const std::vector<std::pair<std::string, int>> units{{"мВ", 3}};
  EXPECT_EQ(view.units, units);
  EXPECT_EQ(view.unitText, "мВ");
  EXPECT_EQ(view.serial, "Заводской номер прибора  - 1234");
}

// Little-endian, all 16 bits unsigned; the caption above and the logger's info read it here.
TEST(SerialNumberTest, BytesThreeAndFour) {
  // Low byte first: 0x04B7 gives 1207, and 0x8000 gives 32768, so the top bit is no sign.
  struct Case {
    std::uint8_t low, high;
    const char* serial;
  };
  for (const Case& c : {Case{0xB7, 0x04, "1207"}, Case{0x00, 0x00, "0"},
                        Case{0xFF, 0xFF, "65535"}, Case{0x00, 0x80, "32768"}}) {
    auto reply = Info({1}, 0, 1, 1);
    reply[3] = c.low;
    reply[4] = c.high;
    EXPECT_EQ(SerialNumber(reply), c.serial);
  }
  const auto reply = Info({1}, 0, 1, 1);
  // Both a reply cut to 64 bytes and a first byte other than 0x40 give no serial.
  EXPECT_EQ(SerialNumber(std::span(reply).first(64)), std::nullopt);  // not the whole reply
  auto unstarted = reply;
  unstarted[0] = 0x16;
  EXPECT_EQ(SerialNumber(unstarted), std::nullopt);
}

struct GroupCase {
  int unit;
  std::vector<int> offered;
};

class UnitGroupTest : public testing::TestWithParam<GroupCase> {};

TEST_P(UnitGroupTest, OffersTheGroupOfTheCurrentUnit) {
  const GroupCase& c = GetParam();
  RecordingView view;
  DecodeDeviceInfo(Info({1}, 0, 1, c.unit), view);
  std::vector<int> codes;
  for (const auto& u : view.units) codes.push_back(u.second);
  EXPECT_EQ(codes, c.offered);
}

// Units 1 and 2 offer each other, 4 to 8 and 9 to 14 offer their whole runs, 3, 15 and 16 offer
// only themselves, and 0 and 17 offer nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitGroupTest,
    testing::Values(GroupCase{0, {}}, GroupCase{1, {1, 2}}, GroupCase{2, {1, 2}}, GroupCase{3, {3}},
                    GroupCase{4, {4, 5, 6, 7, 8}}, GroupCase{8, {4, 5, 6, 7, 8}},
                    GroupCase{9, {9, 10, 11, 12, 13, 14}}, GroupCase{14, {9, 10, 11, 12, 13, 14}},
                    GroupCase{15, {15}}, GroupCase{16, {16}}, GroupCase{17, {}}));

// One-digit codes get one more space before the ion than two- and three-digit ones.
TEST(ModeEntryTextTest, PaddingAndIonOfTheSpecialCodes) {
  const auto r = Info({1}, 0, 1, 1);
  EXPECT_EQ(ModeEntryText(r, 9), " N   9      NO₃ˉ");
  EXPECT_EQ(ModeEntryText(r, 10), " N  10     Ag⁺");
  EXPECT_EQ(ModeEntryText(r, 45), " N  45     Clˉ");
  EXPECT_EQ(ModeEntryText(r, 48), " N  48     ");  // byte 60 holds 45: empty name
  EXPECT_EQ(ModeEntryText(r, 200), " N 200     ");
}

struct ValidityCase {
  int count, current, channel;
  bool decodable;
};

class DeviceInfoValidityTest : public testing::TestWithParam<ValidityCase> {};

// Decodable needs a count of 1 to 48, a current position below the count, and a channel of 1 to 5;
// each false case breaks exactly one of these.
TEST_P(DeviceInfoValidityTest, ChecksCountPositionAndChannel) {
  const ValidityCase& c = GetParam();
  auto r = Info({1}, c.current, c.channel, 1);
  r[8] = static_cast<std::uint8_t>(c.count);
  EXPECT_EQ(DeviceInfoIsDecodable(r), c.decodable);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceInfoValidityTest,
                         testing::Values(ValidityCase{1, 0, 1, true}, ValidityCase{48, 47, 5, true},
                                         ValidityCase{0, 0, 1, false},
                                         ValidityCase{49, 0, 1, false},
                                         ValidityCase{3, 3, 1, false}, ValidityCase{3, 2, 0, false},
                                         ValidityCase{3, 2, 6, false}));

// Current position 2 with only two codes is out of range, so the decoder throws before touching
// the view.
TEST(DecodeDeviceInfoTest, RefusesAReplyThatFailsTheConditions) {
  RecordingView view;
  EXPECT_THROW(DecodeDeviceInfo(Info({1, 2}, 2, 1, 1), view), std::invalid_argument);
  EXPECT_EQ(view.modes.size(), 1u);  // the previous contents stay
}

}  // namespace
}  // namespace ionlog::device
