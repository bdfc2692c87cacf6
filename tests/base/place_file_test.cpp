// Giving a finished file its name on file systems with and without hard links, never over a
// file that holds the name.
#include "base/place_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/crypto.h"
#include "base/files.h"

namespace qb {
namespace {

class PlaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-place-test-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(root_).has_value());
  }
  void TearDown() override { (void)RemoveAll(root_); }

  std::string File(const std::string& name) const { return JoinPath(root_, name); }
  static std::string Content(const std::string& path) {
    auto r = ReadFile(path);
    return r ? *r : "<missing>";
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  std::string root_;
};

// With the real calls: a hard link, keeping what holds the name.
TEST_F(PlaceFileTest, LinksTheFileUnlessTheNameIsTaken) {
  ASSERT_TRUE(WriteFileAtomic(File("new"), "finished").has_value());
  auto placed = PlaceWithoutReplacing(File("new"), File("name"));
  ASSERT_TRUE(placed.has_value()) << placed.error().Text();
  EXPECT_EQ(*placed, Placement::kLinked);
  EXPECT_EQ(Content(File("name")), "finished");
  EXPECT_EQ(Content(File("new")), "finished");

  ASSERT_TRUE(WriteFileAtomic(File("newer"), "second").has_value());
  auto kept = PlaceWithoutReplacing(File("newer"), File("name"));
  ASSERT_TRUE(kept.has_value()) << kept.error().Text();
  EXPECT_EQ(*kept, Placement::kKept);
  EXPECT_EQ(Content(File("name")), "finished");
  EXPECT_EQ(Content(File("newer")), "second");
}

#ifdef QB_TEST_HOOKS
// File systems without hard links (vfat, exFAT, some network and FUSE file systems) refuse
// link(2), some of them renameat2(2) with RENAME_NOREPLACE too: the name is given all the same,
// owner-only, and a file that appears under it meanwhile is kept untouched. Any other failure
// of either call is the placement's.
TEST_F(PlaceFileTest, GivesTheNameWhereLinksOrNoReplaceRenamesAreRefused) {
  struct Case {
    const char* name;
    int link_error;
    std::optional<int> rename_error;  // nullopt: the real renameat2
    bool appears;                     // another file takes the name as the link is refused
    std::optional<Placement> want;    // nullopt: fails
    std::string error;                // the failure's text, with {name} for the path
  };
  const Case cases[] = {
      {"no hard links (vfat, exFAT)", EPERM, std::nullopt, false, Placement::kRenamed, ""},
      {"no hard links, no RENAME_NOREPLACE", EPERM, EINVAL, false, Placement::kCopied, ""},
      {"neither call implemented (FUSE)", ENOSYS, ENOSYS, false, Placement::kCopied, ""},
      {"neither call supported (network share)", EOPNOTSUPP, EOPNOTSUPP, false, Placement::kCopied, ""},
      {"links across devices refused", EXDEV, std::nullopt, false, Placement::kRenamed, ""},
      {"too many links", EMLINK, std::nullopt, false, Placement::kRenamed, ""},
      {"the name taken before the rename", EPERM, std::nullopt, true, Placement::kKept, ""},
      {"the name taken before the copy", EPERM, EINVAL, true, Placement::kKept, ""},
      {"a failing disk under the link", EIO, std::nullopt, false, std::nullopt, "link {name}: Input/output error"},
      {"a failing disk under the rename", EPERM, EIO, false, std::nullopt, "rename {name}: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveAll(root_).has_value());
    ASSERT_TRUE(MakeDirs(root_).has_value());
    const std::string finished = File("name.new");
    const std::string name = File("name");
    ASSERT_TRUE(WriteFileAtomic(finished, "finished", 0600).has_value());
    PlacementCallsForTest calls;
    calls.link = [&](const std::string&, const std::string& to) {
      if (c.appears) {
        EXPECT_TRUE(WriteFileAtomic(to, "there first", 0600).has_value());
      }
      return c.link_error;
    };
    if (c.rename_error) {
      calls.rename_no_replace = [&](const std::string&, const std::string&) { return *c.rename_error; };
    }
    std::optional<Result<Placement>> placed;
    {
      ScopedPlacementCallsForTest scoped(std::move(calls));
      placed = PlaceWithoutReplacing(finished, name);
    }
    if (!c.want) {
      ASSERT_FALSE(placed->has_value());
      std::string want = c.error;
      want.replace(want.find("{name}"), 6, name);
      EXPECT_EQ(placed->error().Text(), want);
      EXPECT_FALSE(PathExists(name));
      EXPECT_EQ(Content(finished), "finished");
      continue;
    }
    ASSERT_TRUE(placed->has_value()) << placed->error().Text();
    EXPECT_EQ(**placed, *c.want);
    EXPECT_EQ(Content(name), c.appears ? "there first" : "finished");
    EXPECT_EQ(ModeOf(name), 0600u);
    EXPECT_EQ(PathExists(finished), *c.want != Placement::kRenamed);
  }
}
#endif

}  // namespace
}  // namespace qb
