#include "device/task/names.h"

#include <gtest/gtest.h>

namespace ionlog::device {
namespace {

// The charge sign and sub/superscripts are checked as raw bytes: look-alike characters
// (a hyphen, a minus sign, a plain digit) render almost the same but are different data.
TEST(NamesTest, UnusualSignsAreStoredByteForByte) {
  EXPECT_EQ(IonNames[3], "NO\xE2\x82\x83\xCB\x89");
  EXPECT_EQ(IonNames[37], "Br\xCB\x89\xCB\x89");
  EXPECT_EQ(IonNames[28], "CO3\xC2\xB2\xCB\x89");
  EXPECT_EQ(IonNames[42], "Co\xE2\x81\xB6\xE2\x81\xBA");
  EXPECT_EQ(IonNames[40], "HPO\xE2\x82\x84\xC2\xB2\xCB\x89");
  EXPECT_EQ(UnitNames[4], "pCNO\xE2\x82\x83");
  EXPECT_EQ(UnitNames[12], "\xD0\xBC\xD0\xBE\xD0\xBB\xD1\x8C/\xD0\xB4\xD0\xBC\xC2\xB3");
  EXPECT_EQ(UnitNames[15],
            "\xC2\xB0"
            "C");
  EXPECT_EQ(IonNames[45], "");
  EXPECT_EQ(UnitNames[0], " ");
}

TEST(NamesTest, IndexBeyondTableGivesEmptyText) {
  EXPECT_EQ(UnitName(16), "\xC2\xB0T");
  EXPECT_EQ(UnitName(17), "");
  EXPECT_EQ(UnitName(255), "");
  EXPECT_EQ(IonName(44), "Кислотность");
  EXPECT_EQ(IonName(46), "");
  EXPECT_EQ(IonName(-1), "");
}

TEST(NamesTest, NitrateRowsRepeatTheSameText) {
  for (int i = 3; i <= 9; ++i) EXPECT_EQ(IonNames[i], IonNames[31]) << i;
}

}  // namespace
}  // namespace ionlog::device
