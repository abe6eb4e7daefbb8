/*
 * Runs the external index_dump program on an index file through a shell pipe and parses what it
 * prints into key entries, so tests can compare an independent reader's view with their own. Call
 * IndexDumpAvailable before IndexDump, which throws when the program cannot start or exits with a
 * nonzero status.
 */
#include "tests/mdx/index_dump.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace ionlog::table {
namespace {

// Wraps text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so a path with blanks, such as DATA 1.mdx, stays one argument.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool IndexDumpAvailable() {
#ifdef _WIN32
  return false;  // the dump tool is a Linux program
#endif
  // command -v exits with 0 only when the program is found on the search path, and its output is
  // thrown away.
  return std::system("command -v index_dump >/dev/null 2>&1") == 0;
}

std::vector<IndexKeyEntry> IndexDump(const std::filesystem::path& mdx) {
  const std::string command = "index_dump " + ShellQuoted(mdx.string()) + " ID";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    output.append(buffer, n);
  }
  // The pipe is released before pclose so that the deleter does not close it a second time.
  if (pclose(pipe.release()) != 0) throw std::runtime_error(command + " failed");

  // One line per entry: the key as stored, a blank, the record number.
  std::vector<IndexKeyEntry> entries;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    // The last blank splits key from record number, so the blanks that pad the key stay in the
    // key.
    const std::size_t blank = line.rfind(' ');
    entries.push_back(
        {line.substr(0, blank), static_cast<std::uint32_t>(std::stoul(line.substr(blank + 1)))});
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return entries;
}

}  // namespace ionlog::table
