/*
 * Tests how whole numbers, decimals and text are written into a field's fixed slice of a record
 * and read back. A blank field means no value, a number too wide is shown as asterisks, and text
 * is cut only at UTF-8 character boundaries. Each test builds a record of one field with Field and
 * checks that field's bytes through Stored.
 */
#include "table/dbf_field.h"

#include <gtest/gtest.h>

namespace ionlog::table {
namespace {

DbfField Field(char type, int length, int decimals = 0) {
  DbfField field;
  field.name = "F";
  field.type = type;
  field.length = length;
  field.decimals = decimals;
  // Offset 1 leaves one byte in front of the field, so a record for it is 1 + length bytes.
  field.offset = 1;
  return field;
}

// The field's bytes of a one-field record.
std::string Stored(const DbfField& field, const std::string& record) {
  return record.substr(1, static_cast<std::size_t>(field.length));
}

struct IntegerCase {
  std::int64_t value;
  int length;
  const char* stored;
};

class IntegerEncoding : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerEncoding, RightAlignedAndReadBack) {
  const auto& c = GetParam();
  const DbfField field = Field('N', c.length);
  // The record starts blank at its exact size. The size check below shows that a write never grows
  // or shrinks it.
  std::string record(1 + static_cast<std::size_t>(c.length), ' ');
  SetFieldInteger(record, field, c.value);
  EXPECT_EQ(Stored(field, record), c.stored);
  EXPECT_EQ(record.size(), 1u + static_cast<std::size_t>(c.length));
  // A field full of asterisks holds no readable number, so only the other cases are read back.
  if (std::string(c.stored).find('*') == std::string::npos) {
    EXPECT_EQ(FieldInteger(record, field), c.value);
  }
}

// 99999 and -9999 fill the five places exactly, the sign taking one of them. 9007199254740993 is
// 2^53 + 1, which a double cannot hold.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerEncoding,
                         ::testing::Values(IntegerCase{1, 5, "    1"}, IntegerCase{-1, 5, "   -1"},
                                           IntegerCase{0, 5, "    0"},
                                           IntegerCase{99999, 5, "99999"},
                                           IntegerCase{-9999, 5, "-9999"},
                                           // Too wide: never spills into the next field.
                                           IntegerCase{100000, 5, "*****"},
                                           IntegerCase{-10000, 5, "*****"},
                                           // Whole numbers beyond a double's 53 bits.
                                           IntegerCase{1234567890123456789, 19,
                                                       "1234567890123456789"},
                                           IntegerCase{-999999999999999999, 19,
                                                       "-999999999999999999"},
                                           IntegerCase{9007199254740993, 18,
                                                       "  9007199254740993"}));

// Text handed to a whole-number field keeps every digit too.
TEST(NumberField, LongWholeNumbersAsTextKeepTheirLastDigits) {
  const DbfField field = Field('N', 20);
  std::string record(21, ' ');
  // Surrounding blanks are dropped and the 17 digits are right-aligned in 20 places.
  SetFieldText(record, field, " 12345678901234567 ");
  EXPECT_EQ(Stored(field, record), "   12345678901234567");
  EXPECT_EQ(FieldInteger(record, field), 12345678901234567);
  // A leading plus sign is accepted, and the largest int64 reads back unchanged.
  SetFieldText(record, field, "+9223372036854775807");
  EXPECT_EQ(FieldInteger(record, field), INT64_MAX);
}

TEST(NumberField, BlankIsNoValueAndUnreadableTextIsZero) {
  const DbfField field = Field('N', 5);
  std::string record = "      ";
  EXPECT_TRUE(FieldIsNull(record, field));
  EXPECT_EQ(FieldInteger(record, field), std::nullopt);
  record = " 12ab";
  // Reading stops at the first character that is not a digit: " 12ab" gives 12, and "abc" with no
  // digits gives 0.
  EXPECT_EQ(FieldInteger(record, field), 12);
  record = "  abc";
  EXPECT_EQ(FieldInteger(record, field), 0);
  // In a number field the leading blanks are dropped from the text. A text field keeps them.
  EXPECT_EQ(FieldText(record, field), "abc");
}

TEST(NumberField, DecimalsUseAFullStopAndFixedDigits) {
  const DbfField field = Field('N', 8, 2);
  std::string record(9, ' ');
  // -3.14159 is rounded to the field's two decimals and right-aligned in 8 places.
  SetFieldNumber(record, field, -3.14159);
  EXPECT_EQ(Stored(field, record), "   -3.14");
  EXPECT_DOUBLE_EQ(*FieldNumber(record, field), -3.14);
  SetFieldInteger(record, field, 7);
  EXPECT_EQ(Stored(field, record), "    7.00");
  SetFieldNumber(record, field, -0.001);
  // -0.001 rounds to zero and is written without a minus sign.
  EXPECT_EQ(Stored(field, record), "    0.00");
  SetFieldText(record, field, "2.5");
  // Text is reformatted to the field's decimals, so "2.5" becomes "2.50".
  EXPECT_EQ(Stored(field, record), "    2.50");
  SetFieldText(record, field, "");
  EXPECT_TRUE(FieldIsNull(record, field));
}

TEST(TextField, PaddedCutAndReadWithoutTrailingBlanks) {
  const DbfField field = Field('C', 8);
  std::string record(9, ' ');
  SetFieldText(record, field, "12:05:33");
  EXPECT_EQ(Stored(field, record), "12:05:33");
  SetFieldText(record, field, "abc");
  EXPECT_EQ(Stored(field, record), "abc     ");
  EXPECT_EQ(FieldText(record, field), "abc");
  // Only trailing blanks are dropped when a text field is read.
  SetFieldText(record, field, "  x");
  EXPECT_EQ(FieldText(record, field), "  x");  // leading blanks stay
  SetFieldText(record, field, "123456789");
  EXPECT_EQ(Stored(field, record), "12345678");
  // A number written into a text field is stored as its digits and read back as text.
  SetFieldInteger(record, field, -42);
  EXPECT_EQ(FieldText(record, field), "-42");
  SetFieldText(record, field, "");
  EXPECT_TRUE(FieldIsNull(record, field));
}

TEST(TextField, StoresUtf8ByteForByte) {
  const DbfField field = Field('C', 25);
  std::string record(26, ' ');
  SetFieldText(record, field, "мВ");
  // "мВ" is two 2-byte letters, 4 bytes in all. The field is padded by bytes, not characters, with
  // 21 blanks up to 25.
  EXPECT_EQ(Stored(field, record), "мВ" + std::string(21, ' '));
  EXPECT_EQ(FieldText(record, field), "мВ");
}

struct CutCase {
  const char* text;
  std::size_t max;
  const char* expected;
};

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8Cut, KeepsWholeCharactersOnly) {
  // CutUtf8 returns at most max bytes and ends at a character boundary. "a😀b" with max 5 keeps 1 +
  // 4 bytes exactly.
  EXPECT_EQ(CutUtf8(GetParam().text, GetParam().max), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Cut,
    ::testing::Values(CutCase{"abc", 5, "abc"}, CutCase{"abcdef", 3, "abc"},
                      CutCase{"aмВ", 2, "a"},   // 2-byte letter split after its lead
                      CutCase{"aмВ", 3, "aм"},  // cut exactly after a letter
                      CutCase{"a€", 3, "a"},    // 3-byte sign split inside
                      CutCase{"a😀", 4, "a"},    // 4-byte sign split inside
                      CutCase{"a😀b", 5, "a😀"},  // kept whole
                      CutCase{"a\x80\x80\x80\x80z", 3, "a\x80\x80"}));  // no UTF-8: cut as is

TEST(TextField, CutNeverSplitsACharacterAtTheFieldEnd) {
  const DbfField field = Field('C', 5);
  std::string record(6, ' ');
  SetFieldText(record, field, "abмВ");  // 2 + 4 bytes: В does not fit whole
  // "abм" takes 4 of the 5 bytes. В would need bytes 5 and 6, so it is dropped and the fifth byte
  // is padded with a blank.
  EXPECT_EQ(Stored(field, record), "abм ");
}

}  // namespace
}  // namespace ionlog::table
