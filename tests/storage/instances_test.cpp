// A library's records stored under identities it had before, taken over by its current one.
#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::OpenedStoreTest;

constexpr int64_t kWorkspace = 7;
const std::string kNow = "srv-lib";                     // the library's identity now
const std::string kSpelling = "snapshot-1111111111111111";  // its folder, as an earlier run spelled it
const std::string kOtherSpelling = "snapshot-2222222222222222";  // another earlier spelling

Scope In(const std::string& instance, int64_t workspace = kWorkspace, int64_t folder = 0) {
  return Scope{"zotero", instance, workspace, folder, ""};
}

TEST_F(OpenedStoreTest, FormerIdentitiesGiveTheirRecordsToTheCurrentOneKeepingWhatItHas) {
  // Runs under the earlier identities: mappings, folders, tags and a cursor of each.
  QB_ASSERT_OK(store().SetMapping(In(kSpelling), "ONLY", 101, 3));
  QB_ASSERT_OK(store().SetMapping(In(kSpelling, kWorkspace, 55), "ONLY", 102, 3));
  QB_ASSERT_OK(store().SetMapping(In(kOtherSpelling), "BOTH", 103, 3));
  QB_ASSERT_OK(store().SetFolderMapping(In(kSpelling), "COLL", 201));
  QB_ASSERT_OK(store().SetTagMapping(In(kOtherSpelling), "physics", 301));
  QB_ASSERT_OK(store().SetCursor(In(kSpelling), Cursor{40, 0, "sig"}));
  QB_ASSERT_OK(store().SetCursor(In(kOtherSpelling, kWorkspace, 55), Cursor{30, 0, "sig"}));
  // And under the current one, for a key that an earlier one has too.
  QB_ASSERT_OK(store().SetMapping(In(kNow), "BOTH", 900, 5));
  QB_ASSERT_OK(store().SetCursor(In(kNow, kWorkspace, 55), Cursor{50, 0, "sig"}));
  // Others' records: another workspace, another source.
  QB_ASSERT_OK(store().SetMapping(In(kSpelling, 8), "ONLY", 401, 3));
  QB_ASSERT_OK(store().SetMapping(Scope{"other", kSpelling, kWorkspace, 0, ""}, "ONLY", 402, 3));

  QB_ASSERT_OK_AND_ASSIGN(moved, store().AdoptInstances("zotero", kWorkspace, kNow, {kSpelling, kOtherSpelling, "snapshot-none"}));
  EXPECT_EQ(moved, 5);  // two mappings, the folder, the tag and the root's cursor

  struct Want {
    Scope scope;
    std::string key;
    std::optional<int64_t> literature;
  };
  const Want mappings[] = {
      {In(kNow), "ONLY", 101},
      {In(kNow, kWorkspace, 55), "ONLY", 102},
      {In(kNow), "BOTH", 900},  // the current identity's own stays
      {In(kOtherSpelling), "BOTH", 103},  // and the earlier one is left where it was, not lost
      {In(kSpelling), "ONLY", std::nullopt},
      {In(kSpelling, 8), "ONLY", 401},
      {Scope{"other", kSpelling, kWorkspace, 0, ""}, "ONLY", 402},
  };
  for (const Want& w : mappings) {
    SCOPED_TRACE(w.scope.Instance + " " + std::to_string(w.scope.WorkspaceID) + " " + w.key);
    QB_ASSERT_OK_AND_ASSIGN(m, store().GetMapping(w.scope, w.key));
    EXPECT_EQ(m ? std::optional<int64_t>(m->LiteratureID) : std::nullopt, w.literature);
  }
  QB_ASSERT_OK_AND_ASSIGN(folder, store().GetFolderMapping(In(kNow), "COLL"));
  EXPECT_EQ(folder, std::optional<int64_t>(201));
  QB_ASSERT_OK_AND_ASSIGN(tag, store().GetTagMapping(In(kNow), "physics"));
  EXPECT_EQ(tag, std::optional<int64_t>(301));
  QB_ASSERT_OK_AND_ASSIGN(root_cursor, store().GetCursor(In(kNow)));
  EXPECT_EQ(root_cursor, (Cursor{40, 0, "sig"}));
  QB_ASSERT_OK_AND_ASSIGN(folder_cursor, store().GetCursor(In(kNow, kWorkspace, 55)));
  EXPECT_EQ(folder_cursor, (Cursor{50, 0, "sig"})) << "what the current identity read stands";

  // Done once: the next run finds nothing left to move.
  QB_ASSERT_OK_AND_ASSIGN(again, store().AdoptInstances("zotero", kWorkspace, kNow, {kSpelling, "snapshot-none"}));
  EXPECT_EQ(again, 0);
  QB_ASSERT_OK_AND_ASSIGN(none, store().AdoptInstances("zotero", kWorkspace, kNow, {}));
  EXPECT_EQ(none, 0);
}

}  // namespace
}  // namespace qb::storage
