/*
 * Builds help text in text_: each call appends and returns *this for chaining, and Wrap fills
 * words up to kWidth, indenting continuation lines.
 */
#include "cli/help_text.h"

namespace ionlog::cli {

HelpText& HelpText::Verbatim(std::string_view lines) {
  text_ += lines;
  if (!lines.empty() && lines.back() != '\n') text_ += '\n';
  return *this;
}

HelpText& HelpText::Paragraph(std::string_view text) {
  std::size_t start = 0;
  // The <= lets through the piece after a final newline, so each newline ends a line: "a\n\nb"
  // gives lines a, blank, b, and a trailing newline adds a blank line, as Wrap ends even empty
  // text with one.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    Wrap(text.substr(start, end - start), 0, 0);
    start = end + 1;
  }
  return *this;
}

HelpText& HelpText::Option(std::string_view option, std::string_view text) {
  text_ += "  ";
  text_ += option;
  std::size_t column = 2 + option.size();
  // An option that leaves no space before kColumn stands alone on its line, and its description
  // starts at kColumn on the next.
  if (column + 1 > kColumn) {
    text_ += '\n';
    column = 0;
  }
  text_.append(kColumn - column, ' ');
  Wrap(text, kColumn, kColumn);
  return *this;
}

HelpText& HelpText::ExitStatuses(const std::vector<std::pair<int, std::string_view>>& statuses) {
  std::string text = "Exit status:";
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    text += " " + std::to_string(statuses[i].first) + " ";
    text += statuses[i].second;
    // {0, "ok"} and {2, "failed"} give "Exit status: 0 ok; 2 failed."
    text += i + 1 < statuses.size() ? ";" : ".";
  }
  return Paragraph(text);
}

// Appends text's words from firstColumn on, breaking lines before kWidth and starting each
// next line at indent; a word longer than a line stands alone on its line.
void HelpText::Wrap(std::string_view text, std::size_t firstColumn, std::size_t indent) {
  std::size_t column = firstColumn;
  bool lineEmpty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t wordStart = text.find_first_not_of(' ', at);
    if (wordStart == std::string_view::npos) break;
    std::size_t wordEnd = text.find(' ', wordStart);
    if (wordEnd == std::string_view::npos) wordEnd = text.size();
    const std::string_view word = text.substr(wordStart, wordEnd - wordStart);
    // The break applies only after a word on the line, so a word wider than a line is still
    // placed.
    if (!lineEmpty && column + 1 + word.size() > kWidth) {
      text_ += '\n';
      text_.append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      text_ += ' ';
      ++column;
    }
    text_ += word;
    column += word.size();
    lineEmpty = false;
    at = wordEnd;
  }
  text_ += '\n';
}

}  // namespace ionlog::cli
