// INI.ini: any text parses; writing a setting and reading the text back gives the setting,
// and a second round through text changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ionlog::settings::IniFile;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniFile ini = IniFile::Parse(text);
  const std::string once = ini.Text();
  FUZZ_CHECK(IniFile::Parse(once).Text() == once);

  // What the program stores: the port and the table path in [Main], read back the same.
  const std::string port = "/dev/ttyS0";
  const std::string db = "/home/u/Data 14 12 2011 13 05 09/DATA 1.DBF";
  ini.Write("Main", "ComPort", port);
  ini.Write("Main", "DB", db);
  const IniFile back = IniFile::Parse(ini.Text());
  FUZZ_CHECK(back.Read("Main", "ComPort") == port);
  FUZZ_CHECK(back.Read("Main", "DB") == db);
  return 0;
}
