// ionlog-logger on Windows: Ctrl+C, Ctrl+Break and the closing of the console end the running
// command cleanly, as SIGINT and SIGTERM do elsewhere.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <clocale>
#include <string>
#include <vector>

#include "logger/logger_commands.h"

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  ionlog::logger::g_stopRequested.store(true);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this returns: the main thread closes the table
    // meanwhile and ends the process itself (or the system does, after its grace period).
    ::Sleep(INFINITE);
  }
  return TRUE;
}

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

// The arguments as the system holds them (UTF-16), in the UTF-8 of the program's texts: the
// narrow argv of main has only what the ANSI code page can spell.
std::vector<std::string> Arguments() {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  // The JSON lines and messages are UTF-8; a console shows them as such while this runs.
  const UINT codePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  const int status = ionlog::logger::RunLogger(Arguments());
  if (codePage != 0) ::SetConsoleOutputCP(codePage);
  return status;
}
