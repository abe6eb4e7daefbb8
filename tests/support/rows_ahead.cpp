/*
 * Parses the first row's time into seconds of the day, then appends copies of that row whose N
 * continues after the record count and whose time lies 1, 2, … seconds later.
 */
#include "tests/support/rows_ahead.h"

#include <string>
#include <vector>

namespace ionlog::test {

void StoreFirstRowAhead(table::MeasurementTable& table, int seconds) {
  const std::vector<std::string> first = table.RowTexts(1);
  constexpr int kTime = 8;
  const std::string time = first.at(kTime);  // "hh:mm:ss", the separator as the locale has it
  // Hours, minutes and seconds sit at offsets 0, 3 and 6. The characters at 2 and 5 are reused as
  // separators in the new times.
  const int start = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 +
                    std::stoi(time.substr(6, 2));
  const auto twoDigits = [](int n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  };
  const std::int64_t count = table.RecordCount();
  for (int ahead = 1; ahead <= seconds; ++ahead) {
    // The time wraps at midnight: 23:59:59 is 86399, and one second ahead gives 0, written as
    // 00:00:00.
    const int t = (start + ahead) % 86400;
    table.Append();
    for (int i = 0; i < table.FieldCount(); ++i) table.Fields(i).SetAsText(first[i]);
    // N is set after the copy so it overrides the copied value: with 10 records, the copies get
    // 11, 12, ….
    table.FieldByName("N").SetAsInteger(count + ahead);
    table.Fields(kTime).SetAsText(twoDigits(t / 3600) + time[2] + twoDigits(t / 60 % 60) +
                                  time[5] + twoDigits(t % 60));
    table.Post();
  }
}

}  // namespace ionlog::test
