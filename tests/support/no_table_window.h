#pragma once

#include <string>

#include "table/table_commands.h"

namespace ionlog::test {

// The table commands' window where nothing is shown (tests that only want the tables).
class NoTableWindow : public table::TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string&) override {}
  void StoreDb(const std::string&) override {}
};

}  // namespace ionlog::test
