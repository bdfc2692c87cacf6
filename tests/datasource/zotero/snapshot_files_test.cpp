#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "datasource/zotero/snapshot_files.h"

namespace qb::datasource::zotero {
namespace {

class SnapshotFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-snapfiles-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(JoinPath(root_, "zotero")).has_value());
    ASSERT_TRUE(MakeDirs(JoinPath(root_, "copy")).has_value());
  }
  void TearDown() override { (void)RemoveAll(root_); }
  void Put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFileAtomic(JoinPath(root_, "zotero", name), content, 0644).has_value());
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  std::string root_;
};

TEST_F(SnapshotFilesTest, CopiesDatabaseWithItsLogAndJournalButNeverSharedMemory) {
  std::string big = RandomBytes(3 << 20);  // several copy buffers
  Put("zotero.sqlite", big);
  Put("zotero.sqlite-wal", "wal frames");
  Put("zotero.sqlite-journal", "journal pages");
  Put("zotero.sqlite-shm", "shared memory index");

  auto copied = CopyDatabaseFiles(JoinPath(root_, "zotero", "zotero.sqlite"), JoinPath(root_, "copy"));
  ASSERT_TRUE(copied.has_value()) << copied.error().Text();
  EXPECT_EQ(*copied, (std::vector<std::string>{"zotero.sqlite", "zotero.sqlite-wal", "zotero.sqlite-journal"}));
  EXPECT_EQ(*ReadFile(JoinPath(root_, "copy", "zotero.sqlite")), big);
  EXPECT_EQ(*ReadFile(JoinPath(root_, "copy", "zotero.sqlite-wal")), "wal frames");
  EXPECT_EQ(*ReadFile(JoinPath(root_, "copy", "zotero.sqlite-journal")), "journal pages");
  EXPECT_FALSE(PathExists(JoinPath(root_, "copy", "zotero.sqlite-shm")));
  for (const auto& name : *copied) EXPECT_EQ(Mode(JoinPath(root_, "copy", name)), 0600u) << name;
}

TEST_F(SnapshotFilesTest, DatabaseAloneIsCopiedAlone) {
  Put("zotero.sqlite", "db");
  auto copied = CopyDatabaseFiles(JoinPath(root_, "zotero", "zotero.sqlite"), JoinPath(root_, "copy"));
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, std::vector<std::string>{"zotero.sqlite"});
}

TEST_F(SnapshotFilesTest, FailuresNameTheStep) {
  auto missing = CopyDatabaseFiles(JoinPath(root_, "zotero", "zotero.sqlite"), JoinPath(root_, "copy"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(HasPrefix(missing.error().Text(), "zotero: open snapshot source failed: ")) << missing.error().Text();
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));

  Put("zotero.sqlite", "db");
  auto no_dest = CopyDatabaseFiles(JoinPath(root_, "zotero", "zotero.sqlite"), JoinPath(root_, "gone"));
  ASSERT_FALSE(no_dest.has_value());
  EXPECT_TRUE(HasPrefix(no_dest.error().Text(), "zotero: create snapshot secondary local copy failed: "))
      << no_dest.error().Text();
}

TEST_F(SnapshotFilesTest, SnapshotFolderIsNewPrivateAndNamedForTheProgram) {
  auto a = MakeSnapshotDir();
  auto b = MakeSnapshotDir();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(HasPrefix(BaseName(*a), "folioscribe-snapshot-")) << *a;
  EXPECT_EQ(DirName(*a), CleanPath(TempDir()));
  EXPECT_EQ(Mode(*a), 0700u);
  (void)RemoveAll(*a);
  (void)RemoveAll(*b);
}

}  // namespace
}  // namespace qb::datasource::zotero
