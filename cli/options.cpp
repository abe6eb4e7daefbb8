/*
 * Reads argument vectors one option at a time for the command parsers, which loop on Next, compare
 * with Is, and then take Value or Flag. Next splits a long option's inline value off its name.
 * Value and Flag both read what Next split off, so each must follow the Next it belongs to.
 */
#include "cli/options.h"

namespace ionlog::cli {

OptionReader::OptionReader(const std::vector<std::string>& args, std::size_t first)
    : args_(args), next_(first) {}

bool OptionReader::Next() {
  if (next_ >= args_.size()) return false;
  name_ = args_[next_++];
  inlineValue_.reset();
  // Only long options carry a value after "="; a short one is taken whole.
  if (const std::size_t eq = name_.find('='); name_.starts_with("--") && eq != std::string::npos) {
    inlineValue_ = name_.substr(eq + 1);
    name_.resize(eq);
  }
  return true;
}

// Without an inline value the next argument is consumed, even one that starts with "--".
std::string OptionReader::Value() {
  if (inlineValue_) return *inlineValue_;
  if (next_ >= args_.size()) throw std::invalid_argument(name_ + " needs a value");
  return args_[next_++];
}

bool OptionReader::Flag() {
  // Any inline value is refused, an empty one ("--help=") too.
  if (inlineValue_) throw std::invalid_argument(name_ + " takes no value");
  return true;
}

void OptionReader::NotHere() const {
  throw std::invalid_argument("unknown option " + name_ + " here");
}

void OptionReader::Unknown() const {
  throw std::invalid_argument("unknown option " + name_);
}

}  // namespace ionlog::cli
