#pragma once

#include <stdexcept>

namespace ionlog::table {

// Every failure of the table layer and the file layer under it: a refused file, a key
// violation, a failed write. The message is the text the error dialog shows.
class EDbfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ionlog::table
