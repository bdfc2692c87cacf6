// A library's records stored under identities it had before, taken over by its current one.
#include <functional>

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

// A copy of a library in another folder has an identity of its own; the records of the
// library it was copied from go to it only while it has none of its own.
class CopiedLibraryTest : public OpenedStoreTest {
 protected:
  static constexpr std::string_view kCopy = "snapshot-cccccccccccccccc";      // the copy, never synced
  static constexpr std::string_view kOriginal = "snapshot-aaaaaaaaaaaaaaaa";  // the folder it was copied from
  static constexpr std::string_view kOther = "snapshot-bbbbbbbbbbbbbbbb";     // another library

  void SetUp() override {
    OpenedStoreTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string original(kOriginal), other(kOther);
    QB_ASSERT_OK(store().SetMapping(In(original), "PAGE2222", 101, 3));
    QB_ASSERT_OK(store().SetMapping(In(original, kWorkspace, 55), "BOOK2222#ATT22222", 102, 3));
    QB_ASSERT_OK(store().SetFolderMapping(In(original), "COLL2222", 201));
    QB_ASSERT_OK(store().SetTagMapping(In(original), "physics", 301));
    QB_ASSERT_OK(store().SetCursor(In(original), Cursor{40, 0, "sig"}));
    QB_ASSERT_OK(store().SetCursor(In(original, kWorkspace, 55), Cursor{41, 0, "sig"}));
    // The same identity in another workspace and another source's records stay where they are.
    QB_ASSERT_OK(store().SetMapping(In(original, 8), "PAGE2222", 401, 3));
    QB_ASSERT_OK(store().SetCursor(In(original, 8), Cursor{42, 0, "sig"}));
    QB_ASSERT_OK(store().SetMapping(Scope{"other", original, kWorkspace, 0, ""}, "PAGE2222", 402, 3));
    QB_ASSERT_OK(store().SetMapping(In(other), "WEBP3333", 501, 3));
  }

  std::optional<int64_t> Literature(const Scope& scope, std::string_view key) {
    auto m = store().GetMapping(scope, key);
    EXPECT_TRUE(m.has_value()) << m.error().Text();
    return m && *m ? std::optional<int64_t>((*m)->LiteratureID) : std::nullopt;
  }
};

TEST_F(CopiedLibraryTest, TheKeysOfOtherIdentitiesAreListedByIdentity) {
  QB_ASSERT_OK_AND_ASSIGN(keys, store().OtherInstancesMappingKeys("zotero", kWorkspace, std::string(kCopy)));
  for (auto& [instance, list] : keys) std::sort(list.begin(), list.end());
  EXPECT_EQ(keys, (std::map<std::string, std::vector<std::string>>{
                      {std::string(kOriginal), {"BOOK2222#ATT22222", "PAGE2222"}},
                      {std::string(kOther), {"WEBP3333"}}}));
  QB_ASSERT_OK_AND_ASSIGN(but_original, store().OtherInstancesMappingKeys("zotero", kWorkspace, std::string(kOriginal)));
  EXPECT_EQ(but_original, (std::map<std::string, std::vector<std::string>>{{std::string(kOther), {"WEBP3333"}}}));
}

TEST_F(CopiedLibraryTest, AnIdentityWithoutRecordsTakesOverTheMappingsAndTheDonorsCursorsGo) {
  const std::string copy(kCopy), original(kOriginal);
  QB_ASSERT_OK_AND_ASSIGN(before, store().HasLibraryRecords("zotero", kWorkspace, copy));
  EXPECT_FALSE(before);

  QB_ASSERT_OK_AND_ASSIGN(moved, store().TakeOverInstance("zotero", kWorkspace, copy, original));
  EXPECT_EQ(moved, 4);  // two item mappings, the folder and the tag

  EXPECT_EQ(Literature(In(copy), "PAGE2222"), 101);
  EXPECT_EQ(Literature(In(copy, kWorkspace, 55), "BOOK2222#ATT22222"), 102);
  QB_ASSERT_OK_AND_ASSIGN(folder, store().GetFolderMapping(In(copy), "COLL2222"));
  EXPECT_EQ(folder, std::optional<int64_t>(201));
  QB_ASSERT_OK_AND_ASSIGN(tag, store().GetTagMapping(In(copy), "physics"));
  EXPECT_EQ(tag, std::optional<int64_t>(301));
  // How far the original's own versions were read says nothing of the copy's: neither keeps it.
  for (int64_t folder_id : {int64_t{0}, int64_t{55}}) {
    QB_ASSERT_OK_AND_ASSIGN(copy_cursor, store().GetCursor(In(copy, kWorkspace, folder_id)));
    EXPECT_EQ(copy_cursor, Cursor{}) << folder_id;
    QB_ASSERT_OK_AND_ASSIGN(original_cursor, store().GetCursor(In(original, kWorkspace, folder_id)));
    EXPECT_EQ(original_cursor, Cursor{}) << folder_id;
  }
  QB_ASSERT_OK_AND_ASSIGN(left, store().HasLibraryRecords("zotero", kWorkspace, original));
  EXPECT_FALSE(left) << "the original keeps nothing, so it reads itself whole when it syncs again";
  QB_ASSERT_OK_AND_ASSIGN(now, store().HasLibraryRecords("zotero", kWorkspace, copy));
  EXPECT_TRUE(now);

  // Untouched: the other workspace, the other source, the other library.
  EXPECT_EQ(Literature(In(original, 8), "PAGE2222"), 401);
  QB_ASSERT_OK_AND_ASSIGN(elsewhere, store().GetCursor(In(original, 8)));
  EXPECT_EQ(elsewhere, (Cursor{42, 0, "sig"}));
  EXPECT_EQ(Literature(Scope{"other", original, kWorkspace, 0, ""}, "PAGE2222"), 402);
  EXPECT_EQ(Literature(In(std::string(kOther)), "WEBP3333"), 501);
}

TEST_F(CopiedLibraryTest, AnIdentityWithARecordOfItsOwnTakesNothing) {
  const std::string copy(kCopy), original(kOriginal);
  struct Case {
    std::string name;
    std::function<Result<>()> own;
  };
  const Case cases[] = {
      {"an item mapping", [&] { return store().SetMapping(In(copy, kWorkspace, 55), "ZNEW2222", 900, 1); }},
      {"a folder mapping", [&] { return store().SetFolderMapping(In(copy), "ZCOL2222", 901); }},
      {"a tag mapping", [&] { return store().SetTagMapping(In(copy), "own", 902); }},
      {"a cursor", [&] { return store().SetCursor(In(copy), Cursor{7, 0, "sig"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      testing::RawDb raw(store().Path());
      for (const char* table : {"sync_mapping", "folder_mapping", "tag_mapping", "sync_cursor"})
        raw.Exec(std::string("DELETE FROM ") + table + " WHERE server_instance = '" + copy + "'");
    }
    QB_ASSERT_OK(c.own());
    QB_ASSERT_OK_AND_ASSIGN(holds, store().HasLibraryRecords("zotero", kWorkspace, copy));
    EXPECT_TRUE(holds);
    QB_ASSERT_OK_AND_ASSIGN(moved, store().TakeOverInstance("zotero", kWorkspace, copy, original));
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(Literature(In(original), "PAGE2222"), 101);
    QB_ASSERT_OK_AND_ASSIGN(cursor, store().GetCursor(In(original)));
    EXPECT_EQ(cursor, (Cursor{40, 0, "sig"}));
  }
}

}  // namespace
}  // namespace qb::storage
