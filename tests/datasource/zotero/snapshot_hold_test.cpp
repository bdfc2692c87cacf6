// Snapshot folders left behind by sessions that never closed are cleared away; a folder in use,
// anything not ours, and anything that only looks like ours are left alone.
#include "datasource/zotero/snapshot_hold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "base/crypto.h"
#include "base/files.h"
#include "test_support.h"

namespace qb::datasource::zotero {
namespace {

using namespace std::chrono_literals;

class SnapshotHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-snapshot-hold-" + HexEncode(RandomBytes(4)));
    tmp_ = JoinPath(root_, "tmp");
    ASSERT_OK(MakeDirs(tmp_));
  }
  void TearDown() override { (void)RemoveAll(root_); }

  // A snapshot folder with a copy in it, as a session makes it.
  std::string Folder(const std::string& name) {
    std::string dir = JoinPath(tmp_, name);
    EXPECT_TRUE(MakeDirs(dir, 0700).has_value());
    EXPECT_TRUE(WriteFileAtomic(JoinPath(dir, "zotero.sqlite"), "a copy of the library").has_value());
    return dir;
  }
  static void Age(const std::string& path, std::chrono::hours age) {
    auto then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    struct timeval times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0);
  }

  std::string root_;
  std::string tmp_;
};

TEST_F(SnapshotHoldTest, OnlyFoldersNoRunningSessionHoldsAreRemoved) {
  const auto now = std::chrono::system_clock::now();
  // A session that ended without closing: its lock file is there, nobody holds it.
  std::string killed = Folder("folioscribe-snapshot-killed1");
  { ASSERT_OK_AND_ASSIGN(hold, SnapshotHold::Take(killed)); }
  // A session of this or another process that is running.
  std::string running = Folder("folioscribe-snapshot-running");
  ASSERT_OK_AND_ASSIGN(running_hold, SnapshotHold::Take(running));
  // Folders without a lock file: one being made this moment, one left by an earlier version.
  std::string starting = Folder("folioscribe-snapshot-starting");
  std::string ancient = Folder("folioscribe-snapshot-ancient");
  Age(ancient, 30h);
  // Not ours, or only looking like ours.
  std::string other = Folder("other-program-XXXXXX");
  { ASSERT_OK_AND_ASSIGN(hold, SnapshotHold::Take(other)); }
  std::string elsewhere = Folder("elsewhere");
  std::string link = JoinPath(tmp_, "folioscribe-snapshot-link");
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  Age(elsewhere, 30h);
  std::string file = JoinPath(tmp_, "folioscribe-snapshot-file");
  ASSERT_OK(WriteFileAtomic(file, "not a folder"));
  Age(file, 30h);
  std::optional<std::string> foreign;
  if (::geteuid() == 0) {
    // Another user's folder, left unlocked and old: not ours to remove.
    foreign = Folder("folioscribe-snapshot-foreign");
    ASSERT_EQ(::chown(foreign->c_str(), 65534, 65534), 0);
    Age(*foreign, 30h);
  }

  std::vector<std::string> removed = RemoveStaleSnapshotDirs(tmp_, now);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{ancient, killed}));
  EXPECT_FALSE(PathExists(killed));
  EXPECT_FALSE(PathExists(ancient));
  for (const std::string& kept : {running, starting, other, elsewhere, link, file}) {
    struct stat st;
    EXPECT_EQ(::lstat(kept.c_str(), &st), 0) << kept;
  }
  EXPECT_TRUE(PathExists(JoinPath(elsewhere, "zotero.sqlite"))) << "nothing is followed through a link";
  if (foreign) {
    EXPECT_TRUE(PathExists(*foreign));
  }

  // Once its session ends, the running one goes too.
  running_hold = SnapshotHold();
  EXPECT_EQ(RemoveStaleSnapshotDirs(tmp_, now), std::vector<std::string>{running});
}

TEST_F(SnapshotHoldTest, AFolderThatCannotBeHeldIsAnError) {
  auto missing = SnapshotHold::Take(JoinPath(tmp_, "gone"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text().rfind("zotero: hold snapshot directory failed: ", 0), 0u) << missing.error().Text();
}

}  // namespace
}  // namespace qb::datasource::zotero
