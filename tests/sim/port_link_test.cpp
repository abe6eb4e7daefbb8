/*
 * Tests how a SimulatedMeter publishes its pseudo-terminal as a named link in the ports folder.
 * The cases cover automatic SIM names, given names, reclaiming a stale link, and refusing bad
 * names or a folder that others can write. RuntimeDirTest gives each test its own runtime folder,
 * so Ports() and its parent start out absent.
 */
#include "sim/port_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "sim/simulated_meter.h"
#include "tests/sim/runtime_dir.h"

namespace ionlog::sim {
namespace {

namespace fs = std::filesystem;

class PortLinkTest : public testing::RuntimeDirTest {};

TEST_F(PortLinkTest, FirstFreeSimNamesAreTakenAndGivenBack) {
  // Held in an optional so this meter can be destroyed mid-test while the second one lives on.
  std::optional<SimulatedMeter> first(std::in_place);
  SimulatedMeter second;
  EXPECT_EQ(first->PortName(), "");
  EXPECT_EQ(first->Publish(), "SIM1");
  EXPECT_EQ(second.Publish(), "SIM2");
  EXPECT_EQ(second.PortName(), "SIM2");
  EXPECT_EQ(fs::read_symlink(Ports() / "SIM1"), first->SlavePath());
  EXPECT_EQ(fs::read_symlink(Ports() / "SIM2"), second.SlavePath());
  struct stat st {};
  ASSERT_EQ(::stat(Ports().parent_path().c_str(), &st), 0);
  // Publishing creates the parent folder readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  first.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Ports() / "SIM1")));
  EXPECT_TRUE(fs::is_symlink(Ports() / "SIM2"));
  // A meter that has already published refuses to take a second name.
  EXPECT_THROW(second.Publish("AGAIN"), std::logic_error);
}

TEST_F(PortLinkTest, AutomaticNameSkipsEveryExistingEntry) {
  fs::create_directories(Ports());
  // Owner-only permissions on both folders let Publish accept them;
  // FolderWritableByOthersIsRefused shows the opposite case.
  fs::permissions(Ports().parent_path(), fs::perms::owner_all);
  fs::permissions(Ports(), fs::perms::owner_all);
  fs::create_symlink("/dev/null", Ports() / "SIM1");  // someone's own link: left alone
  SimulatedMeter meter;
  EXPECT_EQ(meter.Publish(), "SIM2");
  EXPECT_EQ(fs::read_symlink(Ports() / "SIM1"), "/dev/null");
}

TEST_F(PortLinkTest, GivenNameReplacesAStaleLinkButNotOneInUse) {
  fs::create_directories(Ports());
  fs::permissions(Ports().parent_path(), fs::perms::owner_all);
  fs::permissions(Ports(), fs::perms::owner_all);
  // Left by a simulator that died: its lock file is there but nobody holds the lock.
  fs::create_symlink("/dev/pts/99999", Ports() / "LAB");
  std::ofstream(Ports() / ".LAB.lock").put('x');

  SimulatedMeter meter;
  EXPECT_EQ(meter.Publish("LAB"), "LAB");
  EXPECT_EQ(fs::read_symlink(Ports() / "LAB"), meter.SlavePath());

  SimulatedMeter rival;
  // The first meter still holds the lock on LAB, so the rival is refused and the link is left
  // pointing at the first meter.
  EXPECT_THROW(rival.Publish("LAB"), PortLinkError);
  EXPECT_EQ(fs::read_symlink(Ports() / "LAB"), meter.SlavePath());

  std::ofstream(Ports() / "PLAIN").put('x');
  // A regular file under the wanted name is refused and kept, even though no lock guards it.
  EXPECT_THROW(rival.Publish("PLAIN"), PortLinkError);
  EXPECT_TRUE(fs::is_regular_file(Ports() / "PLAIN"));
}

TEST_F(PortLinkTest, NamesThatLeaveTheFolderAreRefused) {
  SimulatedMeter meter;
  for (const char* name : {"../SIM1", "a/b", "..", ".hidden"}) {
    EXPECT_NE(PortNameProblem(name), "") << name;
    EXPECT_THROW(meter.Publish(name), PortLinkError) << name;
  }
  EXPECT_EQ(PortNameProblem("COM-sim_2"), "");
  EXPECT_FALSE(fs::exists(Ports().parent_path())) << "refused before touching the disk";
}

TEST_F(PortLinkTest, FolderWritableByOthersIsRefused) {
  fs::create_directories(Ports());
  fs::permissions(Ports().parent_path(), fs::perms::owner_all);
  // fs::perms::all makes the ports folder writable by everyone, mode 0777.
  fs::permissions(Ports(), fs::perms::all);
  SimulatedMeter meter;
  EXPECT_THROW(meter.Publish(), PortLinkError);
  EXPECT_TRUE(fs::is_empty(Ports()));
}

}  // namespace
}  // namespace ionlog::sim
