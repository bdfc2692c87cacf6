/*
 * Checks the step that copies a live Zotero database into a private folder before anything reads
 * it. CopyDatabaseFiles takes the database file and a destination folder that must exist, and
 * returns the names it copied; MakeSnapshotDir makes such a folder. Each test gets a root with
 * "zotero" as the source and "copy" as the destination. The failure tests compare error texts,
 * since these name the step that failed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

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
    // Sources are readable by others (0644), so the 0600 expected of the copies cannot simply come
    // from them.
    ASSERT_TRUE(WriteFileAtomic(JoinPath(root_, "zotero", name), content, 0644).has_value());
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask leaves the permission bits and drops the file type, so the result compares directly
    // with values such as 0600.
    return st.st_mode & 0777;
  }
  std::string root_;
};

TEST_F(SnapshotFilesTest, CopiesDatabaseWithItsLogAndJournalButNeverSharedMemory) {
  // 3 << 20 is 3 MiB; random bytes show up a block that was lost, repeated or put out of order.
  std::string big = RandomBytes(3 << 20);  // several copy buffers
  Put("zotero.sqlite", big);
  Put("zotero.sqlite-wal", "wal frames");
  Put("zotero.sqlite-journal", "journal pages");
  Put("zotero.sqlite-shm", "shared memory index");

  auto copied = CopyDatabaseFiles(JoinPath(root_, "zotero", "zotero.sqlite"), JoinPath(root_, "copy"));
  ASSERT_TRUE(copied.has_value()) << copied.error().Text();
  // The order is part of the result: the database first, then its log, then its journal.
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
  // The system's own error must survive under the added text, so that callers can tell a missing
  // database from other failures.
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));

  Put("zotero.sqlite", "db");
  // The source exists by now, so the failure can come only from the destination folder, which the
  // copy does not make itself.
  auto no_dest = CopyDatabaseFiles(JoinPath(root_, "zotero", "zotero.sqlite"), JoinPath(root_, "gone"));
  ASSERT_FALSE(no_dest.has_value());
  EXPECT_TRUE(HasPrefix(no_dest.error().Text(), "zotero: create snapshot secondary local copy failed: "))
      << no_dest.error().Text();
}

// A named pipe in place of a database file would hold the copy until something writes into it:
// only regular files are copied. A writer waits on each pipe, so that a copy that opened it for
// reading would go on (and copy nothing) instead of hanging the test.
TEST_F(SnapshotFilesTest, OnlyRegularFilesAreCopied) {
  struct Case {
    const char* name;
    const char* pipe;  // the file made a named pipe
  };
  const Case cases[] = {{"the database", "zotero.sqlite"}, {"its write-ahead log", "zotero.sqlite-wal"},
                        {"its rollback journal", "zotero.sqlite-journal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)RemoveAll(JoinPath(root_, "zotero"));
    ASSERT_TRUE(MakeDirs(JoinPath(root_, "zotero")).has_value());
    // When a side file is the pipe, a regular database must stand beside it, or the copy would
    // fail on the missing database first.
    if (std::string(c.pipe) != "zotero.sqlite") Put("zotero.sqlite", "db");
    const std::string pipe = JoinPath(root_, "zotero", c.pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until a reader opens it, so this needs its own thread.
    std::jthread writer([&] {
      int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
      if (fd >= 0) ::close(fd);
    });

    auto copied = CopyDatabaseFiles(JoinPath(root_, "zotero", "zotero.sqlite"), JoinPath(root_, "copy"));

    // Lets a writer that no reader met go.
    int unblock = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The reading end stays open until the writer has met it. The checks come after the join,
    // because an ASSERT that returned earlier would leave the thread's destructor waiting for a
    // writer that is still blocked.
    writer.join();
    if (unblock >= 0) ::close(unblock);
    ASSERT_FALSE(copied.has_value());
    // The message names the pipe itself, which shows that the refusal came at that file and not at
    // the database copied before it.
    EXPECT_EQ(copied.error().Text(), "zotero: open snapshot source failed: open " + pipe + ": not a regular file");
  }
}

TEST_F(SnapshotFilesTest, SnapshotFolderIsNewPrivateAndNamedForTheProgram) {
  auto a = MakeSnapshotDir();
  auto b = MakeSnapshotDir();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(HasPrefix(BaseName(*a), "folioscribe-snapshot-")) << *a;
  // CleanPath takes off a trailing slash the temporary directory may carry; DirName gives none.
  EXPECT_EQ(DirName(*a), CleanPath(TempDir()));
  EXPECT_EQ(Mode(*a), 0700u);
  (void)RemoveAll(*a);
  (void)RemoveAll(*b);
}

}  // namespace
}  // namespace qb::datasource::zotero
