#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ionlog::cli {

// What exit status 5 means, in the help of every program that talks to a broker. Whatever the
// broker says once connected (a refused login, a TLS failure) is retried, never an exit.
inline constexpr std::string_view kExitBrokerSetting =
    "a broker setting that cannot work, seen before connecting";

// The layout every program's --help shares: lines of at most 79 characters; options two
// spaces in, their descriptions from column 25 (on the next line when the option is longer).
class HelpText {
 public:
  static constexpr std::size_t kWidth = 79;
  static constexpr std::size_t kColumn = 24;

  // Lines as they are (usage lines, examples).
  HelpText& Verbatim(std::string_view lines);
  // Text wrapped at kWidth; a "\n" in it starts a new line.
  HelpText& Paragraph(std::string_view text);
  // "  --table PATH          text ..." with text wrapped under itself.
  HelpText& Option(std::string_view option, std::string_view text);
  // "Exit status: 0 done; 2 bad usage; ..." wrapped as a paragraph.
  HelpText& ExitStatuses(const std::vector<std::pair<int, std::string_view>>& statuses);

  const std::string& Text() const { return text_; }

 private:
  void Wrap(std::string_view text, std::size_t firstColumn, std::size_t indent);
  std::string text_;
};

}  // namespace ionlog::cli
