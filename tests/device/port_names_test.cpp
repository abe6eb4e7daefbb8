/*
 * Tests how serial port names are gathered, ordered and turned into paths. Kernel tty ports are
 * found under a sysfs-like tree, and virtual ports are symlinks in a private folder under
 * XDG_RUNTIME_DIR. Both feed a merged, sorted list, and ResolvePortPath maps a name to a device
 * path. The fixtures build real directories, symlinks and pseudo-terminals in temporary folders.
 * The virtual-folder tests redirect XDG_RUNTIME_DIR for their whole lifetime.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/serial/port_list.h"
#include "device/serial/port_order.h"
#include "device/serial/port_path.h"
#include "device/serial/serial_port.h"
#include "device/serial/virtual_port_folder.h"
#include "device/serial/virtual_ports.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ionlog::device {
namespace {

namespace fs = std::filesystem;

// Shorter names come first, equal lengths sort alphabetically, and the duplicate COM2 is dropped,
// so COM10 ends up last.
TEST(PortOrder, ByLengthThenAlphabetically) {
  std::vector<std::string> names = {"COM10", "COM2", "COM1", "COM4", "COM2"};
  SortPortNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM4", "COM10"}));

  // SIM1 has four characters, ttyS1 five and ttyS10 six, and the seven-character ttyACM0 sorts
  // before ttyUSB0 alphabetically.
  std::vector<std::string> linux_names = {"ttyUSB0", "ttyS10", "SIM1", "ttyS1", "ttyACM0"};
  SortPortNames(linux_names);
  EXPECT_EQ(linux_names,
            (std::vector<std::string>{"SIM1", "ttyS1", "ttyS10", "ttyACM0", "ttyUSB0"}));
}

// A copy of /sys/class/tty as the kernel lays it out: class entries link to their devices, and a
// device with a driver has a "driver" link.
TEST(SystemPorts, TtyEntriesWithDriverAndPresentUart) {
  test::TempDir sys;
  const fs::path devices = sys.Path() / "devices";
  const fs::path drivers = sys.Path() / "drivers";
  const fs::path tty = sys.Path() / "class" / "tty";
  fs::create_directories(tty);
  fs::create_directories(drivers / "port");
  fs::create_directories(drivers / "cdc_acm");
  struct Entry {
    const char* name;
    const char* driver;  // nullptr: no driver link
    const char* type;    // nullptr: no type attribute
  };
  // Only ttyS0 and ttyACM0 should be listed: ttyS1 has type 0, tty1 and console have no driver
  // link, and ttyX9's driver link points nowhere. A missing type, as for ttyACM0, does not exclude
  // a port.
  const Entry entries[] = {
      {"ttyS0", "port", "4"},         // a UART with a chip
      {"ttyS1", "port", "0"},         // an empty legacy slot
      {"ttyACM0", "cdc_acm", nullptr},
      {"tty1", nullptr, nullptr},     // virtual terminal
      {"console", nullptr, nullptr},
  };
  for (const Entry& e : entries) {
    const fs::path device = devices / e.name;
    fs::create_directories(device);
    if (e.driver != nullptr) fs::create_directory_symlink(drivers / e.driver, device / "driver");
    fs::create_directories(tty / e.name);
    fs::create_directory_symlink(device, tty / e.name / "device");
    if (e.type != nullptr) std::ofstream(tty / e.name / "type") << e.type;
  }
  // A driver link that dangles is no driver.
  fs::create_directories(devices / "ttyX9");
  fs::create_directory_symlink(drivers / "gone", devices / "ttyX9" / "driver");
  fs::create_directories(tty / "ttyX9");
  fs::create_directory_symlink(devices / "ttyX9", tty / "ttyX9" / "device");

  std::vector<std::string> names = TtyPortNames(tty);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0"}));
  // A missing class directory gives an empty list rather than an error.
  EXPECT_TRUE(TtyPortNames(sys.Path() / "missing").empty());
}

// A private XDG_RUNTIME_DIR holding a trusted virtual-port folder.
class VirtualFolderTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before its body runs.
  void SetUp() override {
    auto folder = EnsureVirtualPortFolder();
    ASSERT_TRUE(folder);
    folder_ = *folder;
  }

  // Members initialise in declaration order, so the temporary directory exists before
  // XDG_RUNTIME_DIR points at it. It is also destroyed after the variable is restored on teardown.
  test::TempDir runtime_;
  test::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
  fs::path folder_;
};

TEST_F(VirtualFolderTest, ListsLinksToCharacterDevicesOnly) {
  test::PtyPair pty;
  std::ofstream(runtime_.Path() / "plain") << "x";
  fs::create_symlink(pty.SlavePath(), folder_ / "SIM1");
  fs::create_symlink(runtime_.Path() / "plain", folder_ / "FILE1");
  fs::create_symlink(runtime_.Path() / "missing", folder_ / "GONE1");
  std::ofstream(folder_ / "NOTLINK") << "x";
  // FILE1 points at a regular file, GONE1 dangles and NOTLINK is not a link, so only SIM1, which
  // reaches a pseudo-terminal, counts.
  EXPECT_EQ(VirtualPortNames(), std::vector<std::string>{"SIM1"});

  std::vector<std::string> all = AvailablePortNames();
  EXPECT_EQ(std::count(all.begin(), all.end(), "SIM1"), 1);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), PortNameLess));
}

TEST_F(VirtualFolderTest, NameResolution) {
  test::PtyPair pty;
  fs::create_symlink(pty.SlavePath(), folder_ / "SIM1");
  EXPECT_EQ(ResolvePortPath("SIM1"), folder_ / "SIM1");
  EXPECT_EQ(ResolvePortPath("ttyS0"), fs::path("/dev/ttyS0"));
  EXPECT_EQ(ResolvePortPath("/dev/ttyUSB3"), fs::path("/dev/ttyUSB3"));
  // Empty names, dot entries, names that climb or descend into a path, and a trailing slash are
  // all rejected.
  for (const char* bad : {"", ".", "..", "../SIM1", "pts/0", "SIM1/"}) {
    EXPECT_THROW(ResolvePortPath(bad), std::invalid_argument) << bad;
  }

  // The port opens by its virtual name, and a byte written to the pseudo-terminal arrives through
  // it.
  SerialPort port("SIM1");
  ASSERT_EQ(port.Configure(9600), 0);
  pty.Write({0x16});
  EXPECT_EQ(port.ReceiveByte(500), 0x16);
}

TEST_F(VirtualFolderTest, UntrustedFolderIsIgnored) {
  test::PtyPair pty;
  fs::create_symlink(pty.SlavePath(), folder_ / "SIM1");
  // A group-writable folder is not trusted, and the name then resolves under /dev like any other
  // bare name.
  ASSERT_EQ(::chmod(folder_.c_str(), 0770), 0);
  EXPECT_TRUE(VirtualPortNames().empty());
  EXPECT_EQ(ResolvePortPath("SIM1"), fs::path("/dev/SIM1"));

  // A trusted folder inside a parent that others may write is ignored too.
  ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder_.parent_path().c_str(), 0777), 0);
  EXPECT_TRUE(VirtualPortNames().empty());
}

}  // namespace
}  // namespace ionlog::device
