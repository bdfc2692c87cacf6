// Which identity's records belong to a library copied from another folder, by the item keys
// they map.
#include "syncengine/library_copy.h"

#include <gtest/gtest.h>

namespace qb::syncengine {
namespace {

using Mapped = std::map<std::string, std::vector<std::string>>;
using Keys = std::set<std::string, std::less<>>;

// Runs FindCopiedLibrary over a table of mapped keys per identity and library keys, and compares
// both the chosen identity and its count of shared keys. The cases mark the line between a copy
// and a chance overlap: three shared keys out of seven mapped are enough, two out of four are not,
// yet a single mapped key that is shared does count.
TEST(FindCopiedLibrary, TakesTheIdentityThatSharesTheLibrarysKeys) {
  // Five keys. The cases map up to four of them; NEWW2222 is mapped by none, like an item added
  // after the copy was made.
  const Keys library = {"ARTC2222", "BOOK2222", "WEBP2222", "REPT2222", "NEWW2222"};
  struct Case {
    const char* name;
    Mapped mapped;
    Keys keys;
    // Empty when no identity may be taken.
    std::optional<CopiedLibrary> want;
  };
  const Case cases[] = {
      {"a copy: every key it mapped is the library's", {{"snapshot-a", {"ARTC2222", "BOOK2222", "WEBP2222"}}},
       library, CopiedLibrary{"snapshot-a", 3}},
      {"a copy that diverged: some of its keys are its own",
       {{"snapshot-a", {"ARTC2222", "BOOK2222", "WEBP2222", "OWN12222", "OWN22222", "OWN32222", "OWN42222"}}},
       library, CopiedLibrary{"snapshot-a", 3}},
      {"the units of one split item are one key",
       {{"snapshot-b", {"BOOK2222", "BOOK2222#ATT32222", "BOOK2222#att3", "HOME3333", "UNIQ3333"}}}, library,
       std::nullopt},
      {"another library sharing one key by chance",
       {{"snapshot-b", {"ARTC2222", "HOME3333", "UNIQ3333", "MORE3333"}}}, library, std::nullopt},
      {"another library sharing two keys by chance",
       {{"snapshot-b", {"ARTC2222", "BOOK2222", "UNIQ3333", "MORE3333"}}}, library, std::nullopt},
      {"another library sharing none", {{"snapshot-b", {"HOME3333", "UNIQ3333"}}}, library, std::nullopt},
      {"the most shared keys win over the identity that sorts first",
       {{"snapshot-a", {"ARTC2222", "BOOK2222", "WEBP2222"}},
        {"snapshot-b", {"ARTC2222", "BOOK2222", "WEBP2222", "REPT2222"}}},
       library, CopiedLibrary{"snapshot-b", 4}},
      {"a tie goes to the identity that sorts first",
       {{"snapshot-b", {"ARTC2222", "BOOK2222", "WEBP2222"}}, {"snapshot-a", {"ARTC2222", "BOOK2222", "WEBP2222"}}},
       library, CopiedLibrary{"snapshot-a", 3}},
      {"a library of two items, both mapped", {{"snapshot-a", {"WEBP2222", "ARTC2222"}}}, Keys{"WEBP2222", "ARTC2222"},
       CopiedLibrary{"snapshot-a", 2}},
      {"a library of two items, one of them among many mapped",
       {{"snapshot-b", {"WEBP2222", "HOME3333", "UNIQ3333"}}}, Keys{"WEBP2222", "ARTC2222"}, std::nullopt},
      {"records of one item, that item's", {{"snapshot-a", {"WEBP2222"}}}, library, CopiedLibrary{"snapshot-a", 1}},
      {"a library without items", {{"snapshot-a", {"WEBP2222"}}}, Keys{}, std::nullopt},
      {"no other identity", {}, library, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    auto got = FindCopiedLibrary(c.mapped, c.keys);
    // An ASSERT, because the lines below dereference both optionals. A mismatch ends the whole
    // test, so later cases do not run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both are empty here, so there is nothing left to compare.
    if (!got) continue;
    EXPECT_EQ(got->instance, c.want->instance);
    EXPECT_EQ(got->shared_keys, c.want->shared_keys);
  }
}

}  // namespace
}  // namespace qb::syncengine
