#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ionlog::table {

// A field as declared when a table is created.
struct DbfFieldDef {
  std::string name;  // upper case
  char type = 'C';   // 'C', 'N', 'F', 'L', 'D', ...
  int length = 0;    // bytes
  int decimals = 0;
};

// A field of an open table: its declaration and where it sits in a record.
struct DbfField : DbfFieldDef {
  int offset = 0;  // from the start of the record; the deletion flag is byte 0
};

// A number field ("N" or "F").
bool IsNumberField(const DbfFieldDef& field);
// A number field without decimals: the program handles its values as integers.
bool IsIntegerField(const DbfFieldDef& field);

// Field values inside a record buffer (the whole record, deletion flag included). Every
// setter writes exactly field.length bytes; no field ever holds more.

// All blanks: the field has no value.
bool FieldIsNull(std::string_view record, const DbfField& field);
// The stored text: trailing blanks removed ("C"), blanks on both sides removed (other types).
std::string FieldText(std::string_view record, const DbfField& field);
// Number fields: the value (text that is no number reads as 0); nullopt when blank.
std::optional<double> FieldNumber(std::string_view record, const DbfField& field);
// Number fields: the value, rounded toward zero; other fields: their text read as a number;
// nullopt when blank.
std::optional<std::int64_t> FieldInteger(std::string_view record, const DbfField& field);

void SetFieldNull(std::string& record, const DbfField& field);
// "C": the bytes as given, cut after the last whole UTF-8 character that fits, then blanks.
// Number fields: the text read as a number ("." as decimal sign; no number: blank).
// Other types: the text as stored, cut and padded.
void SetFieldText(std::string& record, const DbfField& field, std::string_view text);
// Number fields: right-aligned digits ("   -1"); other fields: the decimal text.
void SetFieldInteger(std::string& record, const DbfField& field, std::int64_t value);
// Number fields: fixed-point with the field's decimals, "." as decimal sign.
void SetFieldNumber(std::string& record, const DbfField& field, double value);

// The longest prefix of text that fits in maxBytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace ionlog::table
