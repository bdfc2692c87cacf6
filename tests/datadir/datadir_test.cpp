/*
 * Exercises how the data directory is chosen and created, using real folders under a random
 * temporary root. The fixture saves the environment variable before each test and restores it
 * afterwards, because Resolve reads process-wide state that the tests overwrite. Tests of Resolve
 * cover precedence, absolute paths and refusal; the rest cover bundle detection and the portable
 * folder beside an executable, where a refusal must also leave no folder behind.
 */
#include "datadir/datadir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::datadir {
namespace {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-datadir-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(root_).has_value());
    const char* old = getenv(kEnvDataDir);
    had_env_ = old != nullptr;
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    if (old) old_env_ = old;
  }
  void TearDown() override {
    if (had_env_) setenv(kEnvDataDir, old_env_.c_str(), 1);
    else unsetenv(kEnvDataDir);
    // Entries in a 0500 folder cannot be deleted by an ordinary user, so write permission returns
    // before the removal. Where "ro" was never made, chmod just fails and its result is ignored.
    chmod(JoinPath(root_, "ro").c_str(), 0700);
    (void)RemoveAll(root_);
  }
  std::string root_;
  bool had_env_ = false;
  std::string old_env_;
};

TEST_F(DataDirTest, CommandLineWinsAndIsCreatedOwnerOnly) {
  setenv(kEnvDataDir, JoinPath(root_, "from-env").c_str(), 1);
  auto dir = Resolve(JoinPath(root_, "from-cli", "nested"));
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_EQ(*dir, JoinPath(root_, "from-cli", "nested"));
  struct stat st;
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The losing candidate must not be created as a side effect.
  EXPECT_FALSE(PathExists(JoinPath(root_, "from-env")));
}

TEST_F(DataDirTest, EnvironmentWhenNoCommandLineValue) {
  setenv(kEnvDataDir, JoinPath(root_, "from-env").c_str(), 1);
  auto dir = Resolve("");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, JoinPath(root_, "from-env"));
}

TEST_F(DataDirTest, RelativeValueIsMadeAbsolute) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  auto dir = Resolve("rel/data");
  // Go back before checking the result, so a failed assertion cannot strand later tests in a
  // folder that TearDown deletes.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, JoinPath(root_, "rel", "data"));
}

TEST_F(DataDirTest, FileInThePlaceIsRefused) {
  std::string file = JoinPath(root_, "file");
  ASSERT_TRUE(WriteFileAtomic(file, "x").has_value());
  auto dir = Resolve(file);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().Text(), "datadir: " + file + " already exists and is not a directory");
}

TEST(InsideAppBundle, Table) {
  // A match needs a component ending in ".app" directly followed by "Contents", case-sensitively:
  // "Tool.app/MacOS" and "Tool.app/contents" both give false.
  const std::pair<const char*, bool> cases[] = {
      {"/Applications/Tool.app/Contents/MacOS/tool", true},
      {"/x/a.app/Contents", true},
      {"/x/.app/Contents/tool", true},  // ".app" itself has four characters
      {"/x/Tool.app/MacOS/tool", false},
      {"/x/Tool.apps/Contents/tool", false},
      {"/x/Tool.app/contents/tool", false},
      {"/usr/local/bin/tool", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(InsideAppBundle(path), want) << path;
}

TEST_F(DataDirTest, PortableFolderRules) {
  // Writable plain folder: the portable folder is created beside the executable.
  std::string plain = JoinPath(root_, "bin");
  ASSERT_TRUE(MakeDirs(plain).has_value());
  auto portable = PortableDirFor(JoinPath(plain, "tool"));
  ASSERT_TRUE(portable.has_value());
  EXPECT_EQ(*portable, JoinPath(plain, std::string(kPortableFolderName)));
  EXPECT_TRUE(IsDirectory(*portable));

  // Inside a bundle: refused without creating anything.
  std::string bundle = JoinPath(root_, "Tool.app", "Contents", "MacOS");
  ASSERT_TRUE(MakeDirs(bundle).has_value());
  auto in_bundle = PortableDirFor(JoinPath(bundle, "tool"));
  ASSERT_FALSE(in_bundle.has_value());
  EXPECT_TRUE(in_bundle.error().Is(ErrInsideAppBundle()));
  EXPECT_FALSE(PathExists(JoinPath(bundle, std::string(kPortableFolderName))));

  // A file where the portable folder would be.
  std::string blocked = JoinPath(root_, "blocked");
  ASSERT_TRUE(MakeDirs(blocked).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(blocked, std::string(kPortableFolderName)), "x").has_value());
  EXPECT_FALSE(PortableDirFor(JoinPath(blocked, "tool")).has_value());

  // Read-only folder (only meaningful when not running as root).
  if (geteuid() != 0) {
    std::string ro = JoinPath(root_, "ro");
    ASSERT_TRUE(MakeDirs(ro).has_value());
    // Mode 0500 lets the owner list and enter but not create entries. Root bypasses that check,
    // hence the geteuid guard.
    chmod(ro.c_str(), 0500);
    EXPECT_FALSE(PortableDirFor(JoinPath(ro, "tool")).has_value());
  }
}

}  // namespace
}  // namespace qb::datadir
