// Item, folder and tag mappings, cursors and settings: their keys, upserts and lookups.
#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::OpenedStoreTest;
using testing::RawDb;

// The four scopes share the source zotero, and the last three each move one part of kRoot's key:
// target folder 55, workspace 8, or another instance. The tests write through one scope and read
// through the others, so a lookup that left a column out of its key, or used one it should ignore,
// would return a neighbour's row or miss its own. Item mappings and cursors are told apart by all
// of these parts, while folder and tag mappings leave the target folder out.
const Scope kRoot{"zotero", "srv", 7, 0, ""};
const Scope kFolder55{"zotero", "srv", 7, 55, "Library / Physics"};
const Scope kOtherWorkspace{"zotero", "srv", 8, 0, ""};
const Scope kOtherInstance{"zotero", "snapshot-0123456789abcdef", 7, 0, ""};

TEST_F(OpenedStoreTest, ItemMappingsAreKeptPerWorkspaceTargetFolderAndInstance) {
  // The same unit sent to four scopes: one row each, and each lookup finds only its own.
  const std::pair<Scope, int64_t> writes[] = {
      {kRoot, 101}, {kFolder55, 102}, {kOtherWorkspace, 103}, {kOtherInstance, 104}};
  // All four writes come before the first read. If two scopes shared a row, the later write would
  // have replaced the literature id that the earlier scope expects.
  for (const auto& [scope, lit] : writes) QB_ASSERT_OK(store().SetMapping(scope, "ITEM", lit, 3));
  for (const auto& [scope, lit] : writes) {
    QB_ASSERT_OK_AND_ASSIGN(m, store().GetMappingPost(scope, "ITEM"));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->LiteratureID, lit);
    EXPECT_EQ(m->SourceVersion, 3);
    // SetMapping takes no post-processing flag; a row written through it reads back as done.
    // SetMappingPost is the call that can leave a row pending.
    EXPECT_TRUE(m->PostDone);
  }
  // All of a scope's mappings at once: only its own.
  QB_ASSERT_OK_AND_ASSIGN(in55, store().ListMappingRecords(kFolder55));
  ASSERT_EQ(in55.size(), 1u);
  EXPECT_EQ(in55.at("ITEM").LiteratureID, 102);
  EXPECT_TRUE(in55.at("ITEM").PostDone);
  // Folder 56 was never written. The lookup must come back empty and not fall back to the row of
  // folder 0 or 55 in the same workspace.
  const Scope unknown{"zotero", "srv", 7, 56, ""};
  QB_ASSERT_OK_AND_ASSIGN(missing, store().GetMapping(unknown, "ITEM"));
  EXPECT_FALSE(missing.has_value());
  QB_ASSERT_OK_AND_ASSIGN(other_key, store().GetMapping(kRoot, "item"));  // keys are exact
  EXPECT_FALSE(other_key.has_value());

  // The counts ignore the target folder; the instance only narrows when given.
  const Scope count_all{"zotero", "", 7, 0, ""};
  // Workspace 7 holds 101, 102 and 104, which makes 3; 103 belongs to workspace 8. The empty
  // instance lets both instances count.
  QB_ASSERT_OK_AND_ASSIGN(in_ws7, store().MappingCount(count_all));
  EXPECT_EQ(in_ws7, 3);
  // No row has target folder 99, yet 101 and 102 are counted. Naming srv drops only 104.
  QB_ASSERT_OK_AND_ASSIGN(in_ws7_srv, store().MappingCount(Scope{"zotero", "srv", 7, 99, ""}));
  EXPECT_EQ(in_ws7_srv, 2);
  // In a count, workspace 0 stands for every workspace, so 103 joins and the total is 4. The
  // source still narrows, as the next count shows.
  QB_ASSERT_OK_AND_ASSIGN(everywhere, store().MappingCount(Scope{"zotero", "", 0, 0, ""}));
  EXPECT_EQ(everywhere, 4);
  QB_ASSERT_OK_AND_ASSIGN(other_source, store().MappingCount(Scope{"other", "", 0, 0, ""}));
  EXPECT_EQ(other_source, 0);
}

TEST_F(OpenedStoreTest, MappingUpsertKeepsRowIdAndFingerprint) {
  // The mapping has to exist before its fingerprint is set, because SetMappingAttachment does not
  // create a row. The false leaves the row pending.
  QB_ASSERT_OK(store().SetMappingPost(kFolder55, "ITEM", 101, 3, false));
  QB_ASSERT_OK(store().SetMappingAttachment(kFolder55, "ITEM", "0123456789abcdef0123456789abcdef",
                                            2048, 1700000000));
  // The pending count ignores the target folder too: a scope with folder 0 finds the row written
  // under folder 55.
  QB_ASSERT_OK_AND_ASSIGN(pending, store().MappingPendingPostCount(Scope{"zotero", "", 7, 0, ""}));
  EXPECT_EQ(pending, 1);

  // The post-processing write after the add: new values, same row, fingerprint untouched.
  QB_ASSERT_OK(store().SetMappingPost(kFolder55, "ITEM", 111, 4, true));
  QB_ASSERT_OK_AND_ASSIGN(m, store().GetMappingPost(kFolder55, "ITEM"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->LiteratureID, 111);
  EXPECT_EQ(m->SourceVersion, 4);
  EXPECT_TRUE(m->PostDone);
  QB_ASSERT_OK_AND_ASSIGN(fp, store().GetMappingAttachment(kFolder55, "ITEM"));
  EXPECT_EQ(fp, (AttachmentFingerprint{"0123456789abcdef0123456789abcdef", 2048, 1700000000}));
  // The whole row in one look-up.
  QB_ASSERT_OK_AND_ASSIGN(whole, store().GetMappingRecord(kFolder55, "ITEM"));
  EXPECT_EQ(whole, (MappingRecord{111, 4, true, *fp}));
  QB_ASSERT_OK_AND_ASSIGN(none, store().GetMappingRecord(kRoot, "ITEM"));
  EXPECT_FALSE(none.has_value());
  QB_ASSERT_OK_AND_ASSIGN(pending_after,
                          store().MappingPendingPostCount(Scope{"zotero", "", 7, 0, ""}));
  EXPECT_EQ(pending_after, 0);
  // A second connection reads the whole table. The text "1" proves both that there is one row and
  // that it kept its id; a delete and insert would have given the row a new autoincrement id and
  // reset the fingerprint to its defaults.
  RawDb raw(store().Path());
  EXPECT_EQ(raw.Value("SELECT group_concat(id) FROM sync_mapping"), "1");

  // A new row starts without a fingerprint.
  QB_ASSERT_OK(store().SetMapping(kRoot, "ITEM", 121, 4));
  // The result holds a value with empty fields, which differs from the empty optional that a
  // missing mapping gives.
  QB_ASSERT_OK_AND_ASSIGN(fresh, store().GetMappingAttachment(kRoot, "ITEM"));
  EXPECT_EQ(fresh, (AttachmentFingerprint{"", 0, 0}));
}

TEST_F(OpenedStoreTest, FingerprintOfAMissingMappingIsNotWritten) {
  // Setting a fingerprint without a mapping succeeds and changes nothing, so a caller cannot tell
  // from the result that the row was missing.
  QB_ASSERT_OK(store().SetMappingAttachment(kRoot, "GHOST", "abc", 1, 2));
  QB_ASSERT_OK_AND_ASSIGN(fp, store().GetMappingAttachment(kRoot, "GHOST"));
  EXPECT_FALSE(fp.has_value());
  QB_ASSERT_OK_AND_ASSIGN(m, store().GetMapping(kRoot, "GHOST"));
  EXPECT_FALSE(m.has_value());
}

TEST_F(OpenedStoreTest, DeletingMappings) {
  for (const auto& scope : {kRoot, kFolder55, kOtherWorkspace, kOtherInstance})
    QB_ASSERT_OK(store().SetMapping(scope, "ITEM", 1, 1));
  // Five rows now exist: ITEM in each of the four scopes and OTHER in kRoot.
  QB_ASSERT_OK(store().SetMapping(kRoot, "OTHER", 2, 1));

  QB_ASSERT_OK(store().DeleteMapping(kFolder55, "ITEM"));  // only that scope's row
  QB_ASSERT_OK_AND_ASSIGN(gone, store().GetMapping(kFolder55, "ITEM"));
  EXPECT_FALSE(gone.has_value());
  QB_ASSERT_OK_AND_ASSIGN(root, store().GetMapping(kRoot, "ITEM"));
  EXPECT_TRUE(root.has_value());
  QB_ASSERT_OK(store().DeleteMapping(kFolder55, "ITEM"));  // again: nothing to delete, no error

  // Every workspace and folder of that instance; the other instance keeps its row.
  QB_ASSERT_OK(store().DeleteMappingsByInstance("zotero", "srv"));
  // Of the five rows, one went with the single delete and three with the instance: ITEM and OTHER
  // of kRoot and ITEM of workspace 8. That leaves 1.
  QB_ASSERT_OK_AND_ASSIGN(left, store().MappingCount(Scope{"zotero", "", 0, 0, ""}));
  EXPECT_EQ(left, 1);
  QB_ASSERT_OK_AND_ASSIGN(kept, store().GetMapping(kOtherInstance, "ITEM"));
  EXPECT_TRUE(kept.has_value());
}

TEST_F(OpenedStoreTest, FolderMappingsIgnoreTheTargetFolder) {
  QB_ASSERT_OK(store().SetFolderMapping(kRoot, "COLL", 601));
  // The same mapped key under another target folder is the same row (callers fold the target
  // into the key themselves).
  QB_ASSERT_OK(store().SetFolderMapping(kFolder55, "COLL", 602));
  // The store gives the prefix no meaning: "t55:COLL" is simply another key and gets its own row
  // beside COLL.
  QB_ASSERT_OK(store().SetFolderMapping(kFolder55, "t55:COLL", 603));
  QB_ASSERT_OK(store().SetFolderMapping(kOtherWorkspace, "COLL", 604));

  QB_ASSERT_OK_AND_ASSIGN(coll, store().GetFolderMapping(kRoot, "COLL"));
  // Read through kRoot, the value is the 602 written through kFolder55, which replaced 601.
  EXPECT_EQ(coll, std::optional<int64_t>(602));
  QB_ASSERT_OK_AND_ASSIGN(list, store().ListFolderMappings(kRoot));
  EXPECT_EQ(list, (std::map<std::string, int64_t>{{"COLL", 602}, {"t55:COLL", 603}}));
  // Workspace and instance remain part of the key: 604 is absent from the list above, and the
  // other instance has no entries.
  QB_ASSERT_OK_AND_ASSIGN(none, store().ListFolderMappings(kOtherInstance));
  EXPECT_TRUE(none.empty());
  QB_ASSERT_OK_AND_ASSIGN(missing, store().GetFolderMapping(kRoot, "NOPE"));
  EXPECT_FALSE(missing.has_value());
}

TEST_F(OpenedStoreTest, TagMappingsArePerWorkspaceAndExactName) {
  QB_ASSERT_OK(store().SetTagMapping(kRoot, "Physics", 701));
  QB_ASSERT_OK(store().SetTagMapping(kRoot, "physics", 702));
  QB_ASSERT_OK(store().SetTagMapping(kOtherWorkspace, "Physics", 801));
  QB_ASSERT_OK(store().SetTagMapping(kFolder55, "Physics", 703));  // same workspace: replaces

  QB_ASSERT_OK_AND_ASSIGN(ws7, store().ListTagMappings(kRoot));
  EXPECT_EQ(ws7, (std::map<std::string, int64_t>{{"Physics", 703}, {"physics", 702}}));
  QB_ASSERT_OK_AND_ASSIGN(ws8, store().GetTagMapping(kOtherWorkspace, "Physics"));
  EXPECT_EQ(ws8, std::optional<int64_t>(801));
  // The trailing blank makes this another name; tag names are neither trimmed nor folded on
  // lookup.
  QB_ASSERT_OK_AND_ASSIGN(missing, store().GetTagMapping(kRoot, "Physics "));
  EXPECT_FALSE(missing.has_value());
}

TEST_F(OpenedStoreTest, CursorRoundTripPerScope) {
  // A scope without a stored cursor gives a default Cursor, not an empty optional or an error, so
  // callers need no special case for a first run.
  QB_ASSERT_OK_AND_ASSIGN(zero, store().GetCursor(kRoot));
  EXPECT_EQ(zero, Cursor{});

  QB_ASSERT_OK(store().SetCursor(kRoot, Cursor{120, 33, "e3b0c44298fc1c14"}));
  QB_ASSERT_OK_AND_ASSIGN(stored, store().GetCursor(kRoot));
  EXPECT_EQ(stored, (Cursor{120, 33, "e3b0c44298fc1c14"}));
  // A new target folder or workspace starts from the beginning.
  for (const auto& other : {kFolder55, kOtherWorkspace, kOtherInstance}) {
    QB_ASSERT_OK_AND_ASSIGN(c, store().GetCursor(other));
    EXPECT_EQ(c, Cursor{});
  }
  // A second write replaces all three values, also with an empty signature.
  QB_ASSERT_OK(store().SetCursor(kRoot, Cursor{130, 0, ""}));
  QB_ASSERT_OK_AND_ASSIGN(replaced, store().GetCursor(kRoot));
  EXPECT_EQ(replaced, (Cursor{130, 0, ""}));

  // Deleting takes the scope back to the default cursor, the same state as one that was never
  // written.
  QB_ASSERT_OK(store().DeleteCursor(kRoot));
  QB_ASSERT_OK_AND_ASSIGN(deleted, store().GetCursor(kRoot));
  EXPECT_EQ(deleted, Cursor{});
}

TEST_F(OpenedStoreTest, SettingsAreStoredExactly) {
  // A new store holds no settings rows at all, so defaults are not written on opening.
  QB_ASSERT_OK_AND_ASSIGN(empty, store().AllConfig());
  EXPECT_TRUE(empty.empty());
  QB_ASSERT_OK_AND_ASSIGN(absent, store().GetConfig("ui.language"));
  EXPECT_FALSE(absent.has_value());

  QB_ASSERT_OK(store().SetConfig("ui.language", "zh-CN"));
  QB_ASSERT_OK(store().SetConfig("ui.language", "en-US"));
  QB_ASSERT_OK(store().SetConfig(" Sync.Key ", ""));  // neither trimmed nor folded
  // The quote would end the string literal if the value were spliced into the SQL. Reading it back
  // unchanged, with the table still there, shows that it is handled as data.
  QB_ASSERT_OK(store().SetConfig("sync.default_folder_name", "来自 Zotero'; DROP TABLE app_config;--"));

  QB_ASSERT_OK_AND_ASSIGN(all, store().AllConfig());
  EXPECT_EQ(all, (std::map<std::string, std::string>{
                     {" Sync.Key ", ""},
                     {"sync.default_folder_name", "来自 Zotero'; DROP TABLE app_config;--"},
                     {"ui.language", "en-US"}}));
  QB_ASSERT_OK_AND_ASSIGN(empty_value, store().GetConfig(" Sync.Key "));
  // A setting stored as empty text is present; only a key that was never written gives an empty
  // optional.
  EXPECT_EQ(empty_value, std::optional<std::string>(""));
  QB_ASSERT_OK_AND_ASSIGN(folded, store().GetConfig("sync.key"));
  EXPECT_FALSE(folded.has_value());
}

}  // namespace
}  // namespace qb::storage
