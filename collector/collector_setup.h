#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ionlog::collector {

// Runs ionlog-collect with its arguments (without the program name) until stop() says so;
// returns the exit status. Progress goes to standard error.
int RunCollect(const std::vector<std::string>& args, const std::function<bool()>& stop);

}  // namespace ionlog::collector
