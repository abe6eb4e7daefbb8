#pragma once

#include <cstdint>
#include <string>

#include "table/dbf_file.h"

namespace ionlog::audit {

// The members that describe one record of a measurement table in the trail, as JSON texts.

// Every field of the record by name, as stored (trailing blanks dropped): {"N":"1",...}.
std::string RowObject(const table::DbfFile& file, const std::string& record);
// The fields of the table's unique key: {"VALUE":"7.02","UNIT":"pH",...}.
std::string KeyObject(const table::DbfFile& file, const std::string& record);
// SHA-256 of the record's bytes (with its deletion flag) as a JSON string.
std::string RecordHash(const std::string& record);

// "n", "key" and "sha256" of a record, the members every event about a row starts with.
std::string RowMembers(const table::DbfFile& file, const std::string& record, std::int64_t n);

}  // namespace ionlog::audit
